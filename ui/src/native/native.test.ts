import { describe, expect, it, vi } from 'vitest';
import {
  NO_SHELL,
  appVersion,
  checkUpdate,
  commands,
  downloadAndInstall,
  onInstallProgress,
  openUrl,
  restart,
} from './index';
import type { LarchmereIpc } from './ipc';
import type { NativeEvent } from './types';

type Handler = (event: NativeEvent<unknown>) => void;

// A stand-in for the shell's global: records calls and answers from a script.
function fakeShell(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const listeners = new Map<string, Set<Handler>>();
  let progress: ((report: unknown) => void) | undefined;
  const ipc: LarchmereIpc = {
    invoke: vi.fn((cmd: string, args: Record<string, unknown> = {}, onProgress?: (r: unknown) => void) => {
      calls.push({ cmd, args });
      progress = onProgress;
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (e) {
        return Promise.reject(e);
      }
    }),
    listen: vi.fn((event: string, handler: Handler) => {
      const set = listeners.get(event) ?? new Set<Handler>();
      listeners.set(event, set);
      set.add(handler);
      return Promise.resolve(() => set.delete(handler));
    }),
  };
  window.__LARCHMERE_IPC__ = ipc;
  return {
    calls,
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    report: (r: unknown) => progress?.(r),
  };
}

describe('commands', () => {
  // The core reads arguments by these exact keys; a wrong key is a refused call.
  it.each([
    ['get_settings', () => commands.getSettings(), {}],
    ['update_settings', () => commands.updateSettings({ newapi_base: 'https://g', model: 'm' }), { settings: { newapi_base: 'https://g', model: 'm' } }],
    ['login', () => commands.login('u', 'p', true), { username: 'u', password: 'p', remember: true }],
    ['login_2fa', () => commands.login2fa('ft', '123456'), { flowToken: 'ft', code: '123456' }],
    ['logout', () => commands.logout(false), { forget: false }],
    ['auto_login', () => commands.autoLogin(), {}],
    ['register', () => commands.register('u', 'p', 'e@x', 'c'), { username: 'u', password: 'p', email: 'e@x', code: 'c' }],
    ['send_verification', () => commands.sendVerification('e@x'), { email: 'e@x' }],
    ['get_session', () => commands.getSession(), {}],
    ['get_balance', () => commands.getBalance(), {}],
    ['topup_info', () => commands.topupInfo(), {}],
    ['topup_records', () => commands.topupRecords(), {}],
    ['redeem_code', () => commands.redeemCode('K'), { key: 'K' }],
    ['create_epay_topup', () => commands.createEpayTopup(30, 'alipay'), { amount: 30, paymentMethod: 'alipay' }],
    ['create_stripe_topup', () => commands.createStripeTopup(10), { amount: 10 }],
    ['ensure_codex_setup', () => commands.ensureCodexSetup(), {}],
    ['list_tokens', () => commands.listTokens(), {}],
    ['allocate_key', () => commands.allocateKey('n', null), { name: 'n', group: null }],
    ['reveal_key', () => commands.revealKey(7), { id: 7 }],
    ['validate_key', () => commands.validateKey('sk'), { key: 'sk' }],
    ['apply_key', () => commands.applyKey('sk'), { key: 'sk' }],
    ['list_codex_files', () => commands.listCodexFiles(), {}],
    ['install_codex', () => commands.installCodex(null), { name: null }],
    ['list_skills', () => commands.listSkills(), {}],
    ['list_applied_skills', () => commands.listAppliedSkills(), {}],
    ['apply_skill', () => commands.applySkill('s'), { name: 's' }],
    ['remove_skill', () => commands.removeSkill('id1'), { id: 'id1' }],
  ])('%s sends its arguments by their keys', async (cmd, send, args) => {
    const shell = fakeShell();
    await send().catch(() => undefined);
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it('resolves with the reply value and rejects with the error text as it came', async () => {
    fakeShell((cmd) => {
      if (cmd === 'get_settings') return { newapi_base: 'https://g', model: 'm' };
      throw '未登录或登录已过期';
    });
    await expect(commands.getSettings()).resolves.toEqual({ newapi_base: 'https://g', model: 'm' });
    await expect(commands.getBalance()).rejects.toBe('未登录或登录已过期');
  });

  const BALANCE = { quota: 5, used_quota: 0, quota_per_unit: 500000.0, username: null };
  const FILE = { name: 'codex.zip', version: '1.0', description: '', platform: null };
  const TOKEN = { id: 1, user_id: 2, name: 't', status: 1, expired_time: -1, remain_quota: 0, unlimited_quota: true };

  // The core's own edge values pass as they are.
  it.each<[string, () => Promise<unknown>, unknown]>([
    ['a second factor with an empty flow token', () => commands.login('u', 'p', true), { need_2fa: true, flow_token: '', session: null }],
    ['no session at start', () => commands.autoLogin(), null],
    ['a balance without a user name', () => commands.getBalance(), BALANCE],
    ['a package for any platform', () => commands.listCodexFiles(), [FILE]],
    ['top-up info without options', () => commands.topupInfo(), {}],
    ['no top-up records', () => commands.topupRecords(), null],
    ['records as the gateway wrote them', () => commands.topupRecords(), { items: [{ id: 1, amount: '7', money: 7.5, status: 'x' }], total: 1 }],
    ['a plain token array', () => commands.listTokens(), [TOKEN]],
    ['a token page', () => commands.listTokens(), { items: [{ ...TOKEN, key: 'sk-**' }], total: 1, page: 1 }],
  ])('accepts %s', async (_name, send, reply) => {
    fakeShell(() => reply);
    await expect(send()).resolves.toEqual(reply);
  });

  // A reply of another shape rejects with a sentence naming the call and the field.
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    ['a quota written as text', () => commands.getBalance(), { ...BALANCE, quota: '5' }, 'get_balance 的 quota'],
    ['a fractional quota', () => commands.getBalance(), { ...BALANCE, quota: 1.5 }, 'get_balance 的 quota'],
    ['no list of packages', () => commands.listCodexFiles(), { files: [] }, 'list_codex_files：'],
    ['a package without a name', () => commands.listCodexFiles(), [{ ...FILE, name: 7 }], 'list_codex_files 的 0.name'],
    ['a configuration report of null', () => commands.ensureCodexSetup(), null, 'ensure_codex_setup：'],
    ['a sign-in reply without need_2fa', () => commands.login('u', 'p', true), { flow_token: null, session: null }, 'login 的 need_2fa'],
    ['top-up info of null', () => commands.topupInfo(), null, 'topup_info：'],
    ['a payment method without a type', () => commands.topupInfo(), { pay_methods: [{ name: '支付宝' }] }, 'topup_info 的 pay_methods.0.type'],
    ['an update of the wrong shape', () => checkUpdate(), { available: 'yes', version: '2' }, 'shell:updater|check 的 available'],
    ['a version number', () => appVersion(), 1, 'shell:app|version：'],
  ])('refuses %s', async (_name, send, reply, where) => {
    fakeShell(() => reply);
    const failure = await send().then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(failure).toEqual(expect.stringContaining(`收到的回复格式不对，无法使用（${where}`));
    expect(failure).toMatch(/。请稍后重试；若一直如此，请更新 Larchmere。$/);
  });

  it('rejects with a sentence when the page runs outside the window', async () => {
    await expect(commands.getSession()).rejects.toBe(NO_SHELL);
    await expect(onInstallProgress(() => {})).rejects.toBe(NO_SHELL);
  });
});

describe('install progress', () => {
  it('hands each payload to the handler until unlistened', async () => {
    const shell = fakeShell();
    const seen: unknown[] = [];
    const unlisten = await onInstallProgress((p) => seen.push(p));
    const first = { phase: 'download', downloaded: 10, total: 100, pct: 10 };
    shell.emit('codex-install-progress', first);
    shell.emit('something-else', { phase: 'done' });
    unlisten();
    shell.emit('codex-install-progress', { phase: 'done', downloaded: 100, total: 100, pct: 100 });
    expect(seen).toEqual([first]);
  });

  it('an event of another shape goes to the second handler as a sentence', async () => {
    const shell = fakeShell();
    const seen: unknown[] = [];
    const malformed: string[] = [];
    await onInstallProgress((p) => seen.push(p), (text) => malformed.push(text));
    shell.emit('codex-install-progress', { phase: 'download', downloaded: '10', total: 100, pct: 10 });
    expect(seen).toEqual([]);
    expect(malformed).toEqual([expect.stringContaining('codex-install-progress 的 downloaded')]);
  });
});

describe('page services', () => {
  it('reads the version and opens addresses through the shell', async () => {
    const shell = fakeShell((cmd) => (cmd === 'shell:app|version' ? '1.0.245' : null));
    await expect(appVersion()).resolves.toBe('1.0.245');
    await openUrl('https://pay.example/o/1');
    await restart();
    expect(shell.calls.slice(1)).toEqual([
      { cmd: 'shell:opener|open_url', args: { url: 'https://pay.example/o/1' } },
      { cmd: 'shell:process|restart', args: {} },
    ]);
  });

  it.each([
    ['no release', null, null],
    ['not available', { available: false, version: '1.0.245' }, null],
    ['a newer release', { available: true, version: '1.1.0', currentVersion: '1.0.245' }, { available: true, version: '1.1.0', currentVersion: '1.0.245' }],
  ])('the update check with %s', async (_name, reply, expected) => {
    fakeShell(() => reply);
    await expect(checkUpdate()).resolves.toEqual(expected);
  });

  it('passes the download reports on in order', async () => {
    const shell = fakeShell();
    const events: unknown[] = [];
    await downloadAndInstall((e) => events.push(e));
    shell.report({ event: 'Started', data: { contentLength: 20 } });
    shell.report({ event: 'Progress', data: { chunkLength: 20 } });
    shell.report({ event: 'Progress', data: {} });
    shell.report({ event: 'Finished' });
    expect(shell.calls).toEqual([{ cmd: 'shell:updater|download_and_install', args: {} }]);
    expect(events.map((e) => (e as { event: string }).event)).toEqual(['Started', 'Progress', 'Finished']);
  });
});
