import { StrictMode } from 'react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { Frame } from './frame/store';
import type { SetupState } from './frame/setup';
import { checkUpdate, commands, type InstallResult, type SessionView, type SetupResult } from './native';
import type { InstallScreenProps } from './screens/InstallScreen';
import type { SettingsScreenProps } from './screens/SettingsScreen';
import { deferred } from './test/deferred';

vi.mock('./native', () => ({
  commands: {
    autoLogin: vi.fn(),
    login: vi.fn(),
    logout: vi.fn(),
    getSession: vi.fn(),
    ensureCodexSetup: vi.fn(),
    installCodex: vi.fn(),
  },
  checkUpdate: vi.fn(),
}));

// The screens stand in as their props: the frame's side of the contract is what is tested here.
const seen: { install?: InstallScreenProps; settings?: SettingsScreenProps } = {};
const describeSetup = (s: SetupState) => (s.phase === 'ready' ? `ready ${s.report.token_name}` : s.phase === 'error' ? `error ${s.error}` : s.phase);
vi.mock('./screens/InstallScreen', () => ({
  InstallScreen: (props: InstallScreenProps) => {
    seen.install = props;
    return <p data-testid="install">{`${describeSetup(props.setup)}${props.busy ? ' busy' : ''}`}</p>;
  },
}));
vi.mock('./screens/SettingsScreen', () => ({
  SettingsScreen: (props: SettingsScreenProps) => {
    seen.settings = props;
    return <p data-testid="settings">{props.disabled ? 'settings disabled' : 'settings'}</p>;
  },
}));
vi.mock('./screens/SkillsScreen', () => ({ SkillsScreen: () => <p>skills screen</p> }));
const walletFails = { now: false };
vi.mock('./screens/WalletScreen', () => ({
  WalletScreen: () => {
    if (walletFails.now) throw new TypeError("Cannot read properties of undefined (reading 'map')");
    return <p>wallet screen</p>;
  },
}));
vi.mock('./update/UpdateDialog', () => ({
  UpdateDialog: ({ update, onClose }: { update: { version: string }; onClose: () => void }) => (
    <div role="dialog">
      {update.version}
      <button onClick={onClose}>稍后</button>
    </div>
  ),
}));

const view = (over: Partial<SessionView> = {}): SessionView => ({
  logged_in: true,
  username: 'alice',
  display_name: 'Alice',
  role: 1,
  email: 'alice@example.com',
  ...over,
});
const report = (token_name: string): SetupResult => ({
  source: 'account',
  token_name,
  model: 'gpt-x',
  base_url: 'https://g/v1',
  config_changed: false,
});
const INSTALLED: InstallResult = { file_name: 'codex.zip', version: '1.2', installer_path: '/x', completed: true };

const settle = () => act(async () => {});
const setupShown = () => screen.getByTestId('install').textContent;
const signOutButton = () => screen.getByRole('button', { name: /退出/ });
const navItem = (label: string) => screen.getByRole('button', { name: new RegExp(label) });

async function start(autoLogin: SessionView | null = view()) {
  vi.mocked(commands.autoLogin).mockResolvedValue(autoLogin);
  const frame = new Frame();
  render(<App frame={frame} />);
  await settle();
  return frame;
}

// Holds each ensure_codex_setup call until the test settles it.
function setupCalls() {
  const calls: Array<ReturnType<typeof deferred<SetupResult>>> = [];
  vi.mocked(commands.ensureCodexSetup).mockImplementation(() => {
    const call = deferred<SetupResult>();
    calls.push(call);
    return call.promise;
  });
  return calls;
}

beforeEach(() => {
  vi.mocked(checkUpdate).mockResolvedValue(null);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  delete seen.install;
  delete seen.settings;
  walletFails.now = false;
});

describe('start-up', () => {
  it.each([
    ['null', () => Promise.resolve(null)],
    ['a view with logged_in false', () => Promise.resolve(view({ logged_in: false }))],
    ['a failure', () => Promise.reject('网络请求失败: connection refused')],
  ])('auto_login answering %s shows the card without a message', async (_name, answer) => {
    vi.mocked(commands.autoLogin).mockImplementation(answer);
    render(<App frame={new Frame()} />);
    expect(screen.getByText('启动中…')).toBeInTheDocument();
    await settle();
    expect(screen.getByLabelText('用户名')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(commands.ensureCodexSetup).not.toHaveBeenCalled();
  });

  it('one auto_login per page load, even when start-up runs twice', async () => {
    vi.mocked(commands.autoLogin).mockResolvedValue(null);
    const frame = new Frame();
    render(
      <StrictMode>
        <App frame={frame} />
      </StrictMode>,
    );
    await frame.start();
    await settle();
    expect(commands.autoLogin).toHaveBeenCalledTimes(1);
    expect(checkUpdate).toHaveBeenCalledTimes(1);
  });

  it('a remembered user gets the frame on the Install screen, checking then ready', async () => {
    const calls = setupCalls();
    await start();
    expect(setupShown()).toBe('checking');
    expect(navItem('安装 Codex')).toHaveAttribute('aria-current', 'page');
    calls[0]!.resolve(report('tok-a'));
    await settle();
    expect(setupShown()).toBe('ready tok-a');
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an update opens the dialog', { available: true, version: '1.1.0' }, true],
    ['no update shows nothing', null, false],
  ])('the silent update check: %s', async (_name, update, shown) => {
    vi.mocked(checkUpdate).mockResolvedValue(update);
    await start(null);
    expect(screen.queryByRole('dialog') !== null).toBe(shown);
    if (shown) {
      fireEvent.click(screen.getByRole('button', { name: '稍后' }));
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });

  it('a failed update check shows nothing', async () => {
    vi.mocked(checkUpdate).mockRejectedValue('offline');
    await start(null);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the side bar', () => {
  it.each([
    ['role 9', view({ role: 9 }), 'Alice'],
    ['role 10', view({ role: 10 }), 'Alice（管理员）'],
    ['no role', view({ role: null }), 'Alice'],
    ['an empty display name', view({ display_name: '', role: 100 }), 'alice（管理员）'],
    ['no display name', view({ display_name: null }), 'alice'],
  ])('the user line with %s', async (_name, session, line) => {
    setupCalls();
    await start(session);
    expect(screen.getByText(line, { selector: '.user-line' })).toBeInTheDocument();
  });

  it('navigates in order; only the active screen exists', async () => {
    setupCalls();
    await start();
    const items = within(screen.getByRole('navigation')).getAllByRole('button').map((b) => b.textContent);
    expect(items).toEqual(['⬇安装 Codex', '✦Skill 市场', '💳钱包 / 充值', '⚙设置']);
    fireEvent.click(navItem('钱包'));
    expect(screen.getByText('wallet screen')).toBeInTheDocument();
    expect(screen.queryByTestId('install')).toBeNull();
    expect(navItem('钱包')).toHaveAttribute('aria-current', 'page');
    expect(navItem('安装 Codex')).not.toHaveAttribute('aria-current');
  });

  it('a failed configuration adds the item that leads to the Install screen', async () => {
    const calls = setupCalls();
    await start();
    fireEvent.click(navItem('Skill'));
    calls[0]!.reject('令牌创建失败');
    await settle();
    const item = screen.getByRole('button', { name: '配置失败，查看原因' });
    fireEvent.click(item);
    expect(setupShown()).toBe('error 令牌创建失败');
    expect(item).not.toHaveAttribute('aria-current');
    seen.install!.onRetry();
    await settle();
    expect(screen.queryByRole('button', { name: '配置失败，查看原因' })).toBeNull();
    expect(setupShown()).toBe('checking');
  });
});

describe('configuration runs', () => {
  it('retrying during a run joins it: no second call', async () => {
    setupCalls();
    await start();
    seen.install!.onRetry();
    seen.install!.onRetry();
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(1);
  });

  it('two sign-ins in a row drop the first session’s late result', async () => {
    const calls = setupCalls();
    vi.mocked(commands.logout).mockResolvedValue(null);
    vi.mocked(commands.login).mockResolvedValue({ need_2fa: false, flow_token: null, session: view() });
    await start();
    fireEvent.click(signOutButton());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await settle();
    expect(setupShown()).toBe('checking');
    calls[0]!.resolve(report('late'));
    await settle();
    expect(setupShown()).toBe('checking');
    calls[1]!.resolve(report('second'));
    await settle();
    expect(setupShown()).toBe('ready second');
  });

  it('a forced run started during an unforced one wins', async () => {
    const calls = setupCalls();
    vi.mocked(commands.getSession).mockResolvedValue(view());
    await start();
    let saved = false;
    fireEvent.click(navItem('设置'));
    const done = seen.settings!.onSaved().then(() => (saved = true));
    await settle();
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(2);
    calls[1]!.resolve(report('forced'));
    calls[0]!.reject('old run failed');
    await done;
    expect(saved).toBe(true);
    fireEvent.click(navItem('安装 Codex'));
    expect(setupShown()).toBe('ready forced');
    expect(screen.queryByRole('button', { name: '配置失败，查看原因' })).toBeNull();
  });

  it('sign-out during a run: back to the card, the run’s record discarded', async () => {
    const calls = setupCalls();
    const logout = deferred<null>();
    vi.mocked(commands.logout).mockReturnValue(logout.promise);
    await start();
    fireEvent.click(signOutButton());
    expect(commands.logout).toHaveBeenCalledWith(false);
    expect(signOutButton()).toHaveTextContent('退出中…');
    expect(signOutButton()).toBeDisabled();
    calls[0]!.resolve(report('during'));
    await settle();
    logout.resolve(null);
    await settle();
    expect(screen.getByLabelText('用户名')).toHaveValue('');
    vi.mocked(commands.login).mockResolvedValue({ need_2fa: false, flow_token: null, session: view() });
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await settle();
    expect(setupShown()).toBe('checking');
  });

  it('a failed sign-out shows its text above the screen and keeps the user in', async () => {
    setupCalls();
    vi.mocked(commands.logout).mockRejectedValueOnce('网络请求失败: timed out');
    await start();
    fireEvent.click(signOutButton());
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('网络请求失败: timed out');
    expect(screen.getByTestId('install')).toBeInTheDocument();
    vi.mocked(commands.logout).mockResolvedValue(null);
    fireEvent.click(signOutButton());
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the installation step', () => {
  async function ready() {
    const calls = setupCalls();
    await start();
    calls[0]!.resolve(report('tok'));
    await settle();
    return calls;
  }

  it.each([
    ['while checking', false, '请先完成本机配置。'],
    ['while another installation runs', true, '安装正在进行中，请稍候。'],
  ])('refuses %s', async (_name, readyFirst, text) => {
    if (readyFirst) {
      await ready();
      vi.mocked(commands.installCodex).mockReturnValue(new Promise(() => {}));
      void seen.install!.onInstall();
    } else {
      setupCalls();
      await start();
    }
    await expect(seen.install!.onInstall('codex.zip')).rejects.toBe(text);
    expect(commands.installCodex).toHaveBeenCalledTimes(readyFirst ? 1 : 0);
  });

  it('refuses after a failed configuration', async () => {
    const calls = setupCalls();
    await start();
    calls[0]!.reject('x');
    await settle();
    await expect(seen.install!.onInstall()).rejects.toBe('请先完成本机配置。');
  });

  it('disables settings and sign-out while it runs, and configures before it returns', async () => {
    const calls = await ready();
    const install = deferred<InstallResult>();
    vi.mocked(commands.installCodex).mockReturnValue(install.promise);
    let result: InstallResult | undefined;
    const returned = seen.install!.onInstall().then((r) => (result = r));
    await settle();
    expect(commands.installCodex).toHaveBeenCalledWith(null);
    expect(setupShown()).toBe('ready tok busy');
    expect(navItem('设置')).toBeDisabled();
    expect(signOutButton()).toBeDisabled();
    expect(screen.getByText('正在安装，完成后可修改设置或退出。')).toBeInTheDocument();
    install.resolve(INSTALLED);
    await settle();
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(2);
    expect(setupShown()).toBe('checking busy');
    expect(result).toBeUndefined();
    calls[1]!.resolve(report('after'));
    await returned;
    await settle();
    expect(result).toEqual(INSTALLED);
    expect(setupShown()).toBe('ready after');
    expect(navItem('设置')).toBeEnabled();
    expect(screen.queryByText('正在安装，完成后可修改设置或退出。')).toBeNull();
  });

  it('a failed installation passes its text on and configures nothing', async () => {
    await ready();
    vi.mocked(commands.installCodex).mockRejectedValue('下载失败: 404');
    await expect(seen.install!.onInstall('codex.zip')).rejects.toBe('下载失败: 404');
    await settle();
    expect(commands.installCodex).toHaveBeenCalledWith('codex.zip');
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(1);
    expect(setupShown()).toBe('ready tok');
    expect(signOutButton()).toBeEnabled();
  });
});

describe('the after-save step', () => {
  async function onSettings() {
    const calls = setupCalls();
    await start();
    calls[0]!.resolve(report('tok'));
    await settle();
    fireEvent.click(navItem('设置'));
    return calls;
  }

  it.each([
    ['logged_in false', view({ logged_in: false })],
    ['null', null],
  ])('get_session answering %s returns to the card', async (_name, answer) => {
    await onSettings();
    vi.mocked(commands.getSession).mockResolvedValue(answer as SessionView);
    await act(() => seen.settings!.onSaved());
    expect(screen.getByLabelText('用户名')).toBeInTheDocument();
    expect(commands.logout).not.toHaveBeenCalled();
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(1);
  });

  it('still signed in: configures again and waits for it', async () => {
    const calls = await onSettings();
    vi.mocked(commands.getSession).mockResolvedValue(view({ display_name: 'Changed' }));
    let finished = false;
    const saved = seen.settings!.onSaved().then(() => (finished = true));
    await settle();
    expect(finished).toBe(false);
    calls[1]!.resolve(report('again'));
    await saved;
    expect(screen.getByText('Alice', { selector: '.user-line' })).toBeInTheDocument();
  });

  it('a get_session failure goes back to the screen', async () => {
    await onSettings();
    vi.mocked(commands.getSession).mockRejectedValue('网络请求失败: x');
    await expect(seen.settings!.onSaved()).rejects.toBe('网络请求失败: x');
  });

  it('stops when the session changed during the call', async () => {
    await onSettings();
    const call = deferred<SessionView>();
    vi.mocked(commands.getSession).mockReturnValue(call.promise);
    vi.mocked(commands.logout).mockResolvedValue(null);
    vi.mocked(commands.login).mockResolvedValue({ need_2fa: false, flow_token: null, session: view() });
    const saved = seen.settings!.onSaved();
    fireEvent.click(signOutButton());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await settle();
    call.resolve(view({ logged_in: false }));
    await act(() => saved);
    expect(screen.getByTestId('install')).toBeInTheDocument();
    expect(commands.ensureCodexSetup).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an update', { available: true, version: '2.0.0' }, '发现新版本 2.0.0', true],
    ['none', null, '已是最新版本。', false],
  ])('the manual update check with %s', async (_name, update, text, dialog) => {
    await onSettings();
    vi.mocked(checkUpdate).mockResolvedValue(update);
    await act(async () => expect(await seen.settings!.onCheckUpdate()).toBe(text));
    expect(screen.queryByRole('dialog') !== null).toBe(dialog);
  });
});

describe('a screen that fails to draw', () => {
  it('shows a sentence in its place, keeps the side bar, and draws afresh on "重新显示"', async () => {
    setupCalls();
    walletFails.now = true;
    await start();
    fireEvent.click(navItem('钱包'));
    expect(screen.getByRole('alert')).toHaveTextContent('这一页出了意外错误，没能显示出来。');
    expect(navItem('安装 Codex')).toBeEnabled();
    walletFails.now = false;
    fireEvent.click(screen.getByRole('button', { name: '重新显示' }));
    expect(screen.getByText('wallet screen')).toBeInTheDocument();

    walletFails.now = true;
    fireEvent.click(navItem('安装 Codex'));
    fireEvent.click(navItem('钱包'));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    fireEvent.click(navItem('安装 Codex'));
    expect(screen.getByTestId('install')).toBeInTheDocument();
  });
});
