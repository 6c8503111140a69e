import { describe, expect, it, vi } from 'vitest';
import {
  NO_SHELL,
  appVersion,
  checkUpdate,
  commands,
  downloadAndInstall,
  invoke,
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
    await send();
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it('resolves with the reply value and rejects with the error text as it came', async () => {
    fakeShell((cmd) => {
      if (cmd === 'get_settings') return { newapi_base: 'https://g', model: 'm' };
      throw '未登录或登录已过期';
    });
    await expect(commands.getSettings()).resolves.toEqual({ newapi_base: 'https://g', model: 'm' });
    await expect(invoke('get_balance')).rejects.toBe('未登录或登录已过期');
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
    shell.report({ event: 'Finished' });
    expect(shell.calls).toEqual([{ cmd: 'shell:updater|download_and_install', args: {} }]);
    expect(events.map((e) => (e as { event: string }).event)).toEqual(['Started', 'Progress', 'Finished']);
  });
});
