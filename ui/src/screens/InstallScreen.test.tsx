import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { SetupState } from '../frame/setup';
import type { InstallResult, SetupResult } from '../native';
import { deferred, fails, scriptedShell } from '../test/scriptedShell';
import { InstallScreen, type InstallScreenProps } from './InstallScreen';

const report = (source: string): SetupResult =>
  ({ source, token_name: 't', model: 'gpt-5.6-luna', base_url: 'https://g/v1', config_changed: true });
const READY: SetupState = { phase: 'ready', report: report('local') };
const RESULT: InstallResult = { file_name: 'codex.zip', version: '', installer_path: '/t/s.exe', completed: false };
const PACKAGES = [
  { name: 'codex-win-x64.zip', version: '1.4.0', description: 'Codex for Windows', platform: 'windows-x86_64' },
  { name: 'codex-portable.zip', version: '1.3.9', description: '', platform: 'any' },
];

function show(props: Partial<InstallScreenProps> = {}) {
  const all: InstallScreenProps = {
    setup: READY,
    busy: false,
    onRetry: vi.fn(),
    onInstall: vi.fn(() => Promise.resolve(RESULT)),
    ...props,
  };
  return { ...render(<InstallScreen {...all} />), props: all };
}

const autoButton = () => screen.getByRole('button', { name: /自动安装|安装中/ });

describe('the configuration card', () => {
  it.each([
    ['checking', { phase: 'checking' }, '正在检查已有 Key 并完成本机配置…'],
    ['error', { phase: 'error', error: 'gateway said no' }, '配置失败：gateway said no'],
    ['ready from the local key', { phase: 'ready', report: report('local') }, '已复用本机已有 Key，配置已就绪。'],
    ['ready from the account', { phase: 'ready', report: report('account') }, '已复用账户已有 Key，本机配置已就绪。'],
    ['ready with a new key', { phase: 'ready', report: report('created') }, '已自动创建 Key，本机配置已就绪。'],
    ['ready from another source', { phase: 'ready', report: report('other') }, '已自动创建 Key，本机配置已就绪。'],
  ] as Array<[string, SetupState, string]>)('%s', async (_name, setup, text) => {
    scriptedShell({ list_codex_files: [] });
    show({ setup });
    const card = screen.getByRole('heading', { name: 'Codex 配置' }).closest('section') as HTMLElement;
    const status = card.querySelector('[aria-live="polite"]') as HTMLElement;
    expect(status).toHaveTextContent(text);
    expect(card).toHaveAttribute('aria-busy', String(setup.phase === 'checking'));
    const ready = setup.phase === 'ready';
    expect(autoButton()).toHaveProperty('disabled', !ready);
    expect(screen.queryByText('完成上方配置后即可安装。') !== null).toBe(!ready);
    if (ready) expect(within(card).getByText('gpt-5.6-luna')).toHaveClass('mono');
    expect(within(card).queryByRole('button', { name: '重试配置' }) !== null).toBe(setup.phase === 'error');
    await screen.findByText(/清单为空/);
  });

  it('"重试配置" asks the frame for a run', async () => {
    scriptedShell({ list_codex_files: [] });
    const { props } = show({ setup: { phase: 'error', error: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: '重试配置' }));
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    await screen.findByText(/清单为空/);
  });
});

describe('the package list', () => {
  it('lists every package with its install button', async () => {
    scriptedShell({ list_codex_files: PACKAGES });
    const { props } = show();
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    const rows = (await screen.findAllByRole('row')).slice(1);
    expect(rows.map((r) => r.textContent)).toEqual([
      'Codex for Windowscodex-win-x64.zip1.4.0安装',
      'codex-portable.zipcodex-portable.zip1.3.9安装',
    ]);
    fireEvent.click(within(rows[1] as HTMLElement).getByRole('button', { name: '安装' }));
    await screen.findByText(/已启动安装程序/);
    expect(props.onInstall).toHaveBeenCalledWith('codex-portable.zip');
  });

  it.each([
    ['empty', [] as unknown, ''],
    ['failed', fails('资源清单读取失败: 404'), '资源清单读取失败: 404'],
    ['of another shape', { files: [] }, '收到的回复格式不对，无法使用（list_codex_files：应为 Array'],
  ])('a list that is %s shows the manifest path', async (_name, answer, error) => {
    scriptedShell({ list_codex_files: answer });
    show();
    const empty = await screen.findByText(/清单为空，或还未部署/);
    expect(empty).toHaveTextContent('清单为空，或还未部署 /resources/codex/manifest.json。');
    if (error) expect(screen.getByRole('alert')).toHaveTextContent(error);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['an installation runs', { busy: true }],
    ['the configuration is not ready', { setup: { phase: 'checking' } }],
  ] as Array<[string, Partial<InstallScreenProps>]>)('install buttons are disabled while %s', async (_name, props) => {
    scriptedShell({ list_codex_files: PACKAGES });
    show(props);
    const buttons = await screen.findAllByRole('button', { name: '安装' });
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(autoButton()).toBeDisabled();
    expect(autoButton()).toHaveTextContent(props.busy ? '安装中…' : '自动安装（匹配本系统）');
  });
});

describe('installing', () => {
  it.each([
    ['completed', { ...RESULT, completed: true }, '安装完成 ✅'],
    ['started with a version', { ...RESULT, version: '1.4.0' }, '已启动安装程序：codex.zip (v1.4.0)。'],
  ])('the automatic choice, %s', async (_name, result, text) => {
    scriptedShell({ list_codex_files: [] });
    const { props } = show({ onInstall: vi.fn(() => Promise.resolve(result)) });
    fireEvent.click(autoButton());
    expect(await screen.findByText(text, { exact: false })).toBeInTheDocument();
    expect(props.onInstall).toHaveBeenCalledWith(undefined);
  });

  it('a failure shows its text as it came and clears the earlier result and progress', async () => {
    const shell = scriptedShell({ list_codex_files: [] });
    const second = deferred<InstallResult>();
    const onInstall = vi.fn().mockResolvedValueOnce(RESULT).mockReturnValueOnce(second.promise);
    show({ onInstall });
    await waitFor(() => expect(shell.listenerCount('codex-install-progress')).toBe(1));
    fireEvent.click(autoButton());
    await screen.findByText(/已启动安装程序/);
    act(() => shell.emit('codex-install-progress', { phase: 'done', downloaded: 10, total: 10, pct: 100 }));
    await screen.findByText('完成');

    fireEvent.click(autoButton());
    expect(screen.queryByText(/已启动安装程序/)).toBeNull();
    expect(screen.queryByText('完成')).toBeNull();
    await act(async () => second.reject('下载失败: 连接被重置'));
    expect(screen.getByRole('alert')).toHaveTextContent(/^下载失败: 连接被重置$/);
  });
});

describe('progress', () => {
  it('thousands of events redraw once per frame and show the last payload exactly', async () => {
    const shell = scriptedShell({ list_codex_files: [] });
    show();
    await waitFor(() => expect(shell.listenerCount('codex-install-progress')).toBe(1));
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    const total = 200 * 1024 * 1024;
    act(() => {
      for (let i = 1; i <= 3200; i++) {
        const downloaded = i * 65536;
        shell.emit('codex-install-progress', {
          phase: 'download',
          downloaded,
          total,
          pct: Math.floor((downloaded / total) * 100),
        });
      }
    });
    expect(frames).toHaveBeenCalledTimes(1);
    expect(await screen.findByText('200.0 / 200.0 MB')).toBeInTheDocument();
    expect(screen.getByText('下载中')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
  });

  it('an unknown phase is shown as it came, with the size alone when there is no total', async () => {
    const shell = scriptedShell({ list_codex_files: [] });
    show();
    await waitFor(() => expect(shell.listenerCount('codex-install-progress')).toBe(1));
    act(() => shell.emit('codex-install-progress', { phase: 'verify', downloaded: 5767168, total: 0, pct: 0 }));
    expect(await screen.findByText('verify')).toBeInTheDocument();
    expect(screen.getByText('5.5 MB')).toBeInTheDocument();
  });

  it('an event of another shape shows a sentence and leaves the progress as it was', async () => {
    const shell = scriptedShell({ list_codex_files: [] });
    show();
    await waitFor(() => expect(shell.listenerCount('codex-install-progress')).toBe(1));
    act(() => shell.emit('codex-install-progress', { phase: 'download', downloaded: null, total: 0, pct: 0 }));
    expect(await screen.findByRole('alert')).toHaveTextContent('codex-install-progress 的 downloaded');
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('the listener goes with the screen, also when its registration completes later', async () => {
    const shell = scriptedShell({ list_codex_files: [] });
    const gate = shell.holdListen();
    const { unmount } = show();
    unmount();
    await act(async () => gate.resolve(undefined));
    expect(shell.listenerCount('codex-install-progress')).toBe(0);
    expect(shell.unlistened).toContain('codex-install-progress');

    const again = show();
    await waitFor(() => expect(shell.listenerCount('codex-install-progress')).toBe(1));
    again.unmount();
    expect(shell.listenerCount('codex-install-progress')).toBe(0);
  });

  it('a failed registration shows its text', async () => {
    scriptedShell({ list_codex_files: [] });
    window.__LARCHMERE_IPC__!.listen = () => Promise.reject('事件服务不可用');
    show();
    expect(await screen.findByRole('alert')).toHaveTextContent('事件服务不可用');
  });
});
