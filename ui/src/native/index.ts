// The page's only way to the native side: the core's commands and the shell's page services.
// Every call resolves with the reply value or rejects with the error's text (a string).

import { rawInvoke, rawListen } from './ipc';
import type {
  AllocatedKey,
  AppliedSkill,
  Balance,
  DownloadEvent,
  InstallProgress,
  InstallResult,
  LoginResult,
  NativeEvent,
  ResourceFile,
  SessionView,
  Settings,
  SetupResult,
  SkillInfo,
  Unlisten,
  Update,
} from './types';

export type * from './types';
export { NO_SHELL } from './ipc';

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return rawInvoke<T>(cmd, args);
}

/** The core's commands, with their argument keys exactly as the core reads them. */
export const commands = {
  getSettings: () => invoke<Settings>('get_settings'),
  updateSettings: (settings: Settings) => invoke<Settings>('update_settings', { settings }),
  login: (username: string, password: string, remember: boolean) =>
    invoke<LoginResult>('login', { username, password, remember }),
  login2fa: (flowToken: string, code: string) => invoke<SessionView>('login_2fa', { flowToken, code }),
  logout: (forget: boolean) => invoke<null>('logout', { forget }),
  autoLogin: () => invoke<SessionView | null>('auto_login'),
  register: (username: string, password: string, email: string, code: string) =>
    invoke<null>('register', { username, password, email, code }),
  sendVerification: (email: string) => invoke<null>('send_verification', { email }),
  getSession: () => invoke<SessionView>('get_session'),
  getBalance: () => invoke<Balance>('get_balance'),
  topupInfo: () => invoke<unknown>('topup_info'),
  topupRecords: () => invoke<unknown>('topup_records'),
  redeemCode: (key: string) => invoke<number>('redeem_code', { key }),
  createEpayTopup: (amount: number, paymentMethod: string) =>
    invoke<string>('create_epay_topup', { amount, paymentMethod }),
  createStripeTopup: (amount: number) => invoke<string>('create_stripe_topup', { amount }),
  ensureCodexSetup: () => invoke<SetupResult>('ensure_codex_setup'),
  listTokens: () => invoke<unknown>('list_tokens'),
  allocateKey: (name: string, group: string | null) => invoke<AllocatedKey>('allocate_key', { name, group }),
  revealKey: (id: number) => invoke<string>('reveal_key', { id }),
  validateKey: (key: string) => invoke<string[]>('validate_key', { key }),
  applyKey: (key: string) => invoke<unknown>('apply_key', { key }),
  listCodexFiles: () => invoke<ResourceFile[]>('list_codex_files'),
  installCodex: (name: string | null) => invoke<InstallResult>('install_codex', { name }),
  listSkills: () => invoke<SkillInfo[]>('list_skills'),
  listAppliedSkills: () => invoke<AppliedSkill[]>('list_applied_skills'),
  applySkill: (name: string) => invoke<AppliedSkill>('apply_skill', { name }),
  removeSkill: (id: string) => invoke<null>('remove_skill', { id }),
};

export const INSTALL_PROGRESS = 'codex-install-progress';

/** Follows the installation's progress; resolves with the function that stops listening. */
export function onInstallProgress(handler: (progress: InstallProgress) => void): Promise<Unlisten> {
  return rawListen<InstallProgress>(INSTALL_PROGRESS, (e: NativeEvent<InstallProgress>) => handler(e.payload));
}

export function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  return rawListen<T>(event, handler);
}

export function appVersion(): Promise<string> {
  return rawInvoke<string>('shell:app|version');
}

/** Opens an address in the system browser; only mailto:, tel:, http:// and https:// are accepted. */
export function openUrl(url: string): Promise<void> {
  return rawInvoke<null>('shell:opener|open_url', { url }).then(() => undefined);
}

/** Asks the update service for a newer release; null when there is none. */
export async function checkUpdate(): Promise<Update | null> {
  const found = await rawInvoke<Update | null>('shell:updater|check');
  return found && found.available ? found : null;
}

/** Downloads, verifies and installs the update found by the last check, reporting progress. */
export function downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const forward = onEvent ? (report: unknown) => onEvent(report as DownloadEvent) : undefined;
  return rawInvoke<null>('shell:updater|download_and_install', {}, forward).then(() => undefined);
}

/** Starts the program afresh; the page can restart the application but not end it. */
export function restart(): Promise<void> {
  return rawInvoke<null>('shell:process|restart').then(() => undefined);
}
