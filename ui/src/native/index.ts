// The page's only way to the native side: the core's commands and the shell's page services.
// Every call resolves with a reply of the shape the page reads, or rejects with a text: the core's
// error text as it came, or a sentence saying that the reply had another shape.

import * as v from 'valibot';
import { call } from './commands';
import { rawInvoke, rawListen } from './ipc';
import { checked, replyMismatch } from './replyCheck';
import { DownloadEvent, InstallProgress, Update, type Settings, type Unlisten } from './types';

export type * from './types';
export type { CommandArgs, CommandName, CommandReply } from './commands';
export { NO_SHELL } from './ipc';

/** The core's commands, by the names the screens use. */
export const commands = {
  getSettings: () => call('get_settings', {}),
  updateSettings: (settings: Settings) => call('update_settings', { settings }),
  login: (username: string, password: string, remember: boolean) =>
    call('login', { username, password, remember }),
  login2fa: (flowToken: string, code: string) => call('login_2fa', { flowToken, code }),
  logout: (forget: boolean) => call('logout', { forget }),
  autoLogin: () => call('auto_login', {}),
  register: (username: string, password: string, email: string, code: string) =>
    call('register', { username, password, email, code }),
  sendVerification: (email: string) => call('send_verification', { email }),
  getSession: () => call('get_session', {}),
  getBalance: () => call('get_balance', {}),
  topupInfo: () => call('topup_info', {}),
  topupRecords: () => call('topup_records', {}),
  redeemCode: (key: string) => call('redeem_code', { key }),
  createEpayTopup: (amount: number, paymentMethod: string) => call('create_epay_topup', { amount, paymentMethod }),
  createStripeTopup: (amount: number) => call('create_stripe_topup', { amount }),
  ensureCodexSetup: () => call('ensure_codex_setup', {}),
  listTokens: () => call('list_tokens', {}),
  allocateKey: (name: string, group: string | null) => call('allocate_key', { name, group }),
  revealKey: (id: number) => call('reveal_key', { id }),
  validateKey: (key: string) => call('validate_key', { key }),
  applyKey: (key: string) => call('apply_key', { key }),
  listCodexFiles: () => call('list_codex_files', {}),
  installCodex: (name: string | null) => call('install_codex', { name }),
  listSkills: () => call('list_skills', {}),
  listAppliedSkills: () => call('list_applied_skills', {}),
  applySkill: (name: string) => call('apply_skill', { name }),
  removeSkill: (id: string) => call('remove_skill', { id }),
};

export const INSTALL_PROGRESS = 'codex-install-progress';

/**
 * Follows the installation's progress; resolves with the function that stops listening. An event
 * of another shape goes to `onMalformed` as a sentence instead of to `handler`.
 */
export function onInstallProgress(
  handler: (progress: InstallProgress) => void,
  onMalformed: (text: string) => void = () => {},
): Promise<Unlisten> {
  return rawListen<unknown>(INSTALL_PROGRESS, (e) => {
    const progress = v.safeParse(InstallProgress, e.payload);
    if (progress.success) handler(progress.output);
    else onMalformed(replyMismatch(INSTALL_PROGRESS, progress.issues));
  });
}

export async function appVersion(): Promise<string> {
  return checked('shell:app|version', v.string(), await rawInvoke<unknown>('shell:app|version'));
}

/** Opens an address in the system browser; only mailto:, tel:, http:// and https:// are accepted. */
export function openUrl(url: string): Promise<void> {
  return rawInvoke<unknown>('shell:opener|open_url', { url }).then(() => undefined);
}

/** Asks the update service for a newer release; null when there is none. */
export async function checkUpdate(): Promise<Update | null> {
  const reply = await rawInvoke<unknown>('shell:updater|check');
  const found = checked('shell:updater|check', v.nullable(Update), reply);
  return found && found.available ? found : null;
}

/**
 * Downloads, verifies and installs the update found by the last check, reporting progress. A
 * report of another shape is dropped: the call's own outcome still tells how it ended.
 */
export function downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const forward = onEvent
    ? (report: unknown) => {
        const event = v.safeParse(DownloadEvent, report);
        if (event.success) onEvent(event.output);
      }
    : undefined;
  return rawInvoke<unknown>('shell:updater|download_and_install', {}, forward).then(() => undefined);
}

/** Starts the program afresh; the page can restart the application but not end it. */
export function restart(): Promise<void> {
  return rawInvoke<unknown>('shell:process|restart').then(() => undefined);
}
