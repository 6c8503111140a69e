import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { deferred, fails, scriptedShell } from '../test/scriptedShell';
import { GATEWAY_HINT, SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

const STORED = { newapi_base: 'https://gw.example:88', model: 'gpt-5.6-luna' };
const SAVED = '设置已保存，自动配置结果可在「安装 Codex」查看。';

function show(props: Partial<SettingsScreenProps> = {}) {
  const all: SettingsScreenProps = {
    disabled: false,
    onSaved: vi.fn(() => Promise.resolve()),
    onCheckUpdate: vi.fn(() => Promise.resolve('已是最新版本。')),
    ...props,
  };
  render(<SettingsScreen {...all} />);
  return all;
}

const address = () => screen.getByLabelText('New API 地址（NEWAPI_BASE）');
const model = () => screen.getByLabelText('Codex 文本模型');
const saveButton = () => screen.getByRole('button', { name: /^保存/ });

describe('entering Settings', () => {
  it('shows the stored settings and the version', async () => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245' });
    show();
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    expect(await screen.findByDisplayValue('https://gw.example:88')).toBe(address());
    expect(model()).toHaveValue('gpt-5.6-luna');
    expect(model()).toHaveAttribute('placeholder', 'gpt-5.6-luna');
    expect(await screen.findByText('当前版本 1.0.245。启动时会自动检查，也可手动检查。')).toBeInTheDocument();
  });

  // The application's build passes its default gateway to the page build; a page built alone shows the form.
  it.each([
    ['the build default', 'https://gateway.build.example:88', 'https://gateway.build.example:88'],
    ['none given', undefined, GATEWAY_HINT],
    ['an empty one', '', GATEWAY_HINT],
  ])('the address placeholder with %s', async (_name, given, placeholder) => {
    vi.stubEnv('VITE_DEFAULT_GATEWAY', given);
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245' });
    show();
    expect(await screen.findByDisplayValue('https://gw.example:88')).toHaveAttribute('placeholder', placeholder);
  });

  it('a failed version request leaves "…"', async () => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': fails('no version') });
    show();
    expect(await screen.findByText('当前版本 …。启动时会自动检查，也可手动检查。')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed load shows its text in place of the form', async () => {
    scriptedShell({ get_settings: fails('读取设置失败'), 'shell:app|version': '1.0.245' });
    show();
    expect(await screen.findByRole('alert')).toHaveTextContent('读取设置失败');
    expect(screen.queryByLabelText('Codex 文本模型')).toBeNull();
  });

  it('while an installation runs, the inputs and "保存" are disabled', async () => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245' });
    show({ disabled: true });
    await screen.findByDisplayValue('https://gw.example:88');
    expect(address()).toBeDisabled();
    expect(model()).toBeDisabled();
    expect(saveButton()).toBeDisabled();
  });
});

describe('saving', () => {
  // A frame of two views: the screen, or the sign-in card once the saved address dropped the session.
  function Frame({ signedInAfterSave, configured }: { signedInAfterSave: boolean; configured: Promise<void> }) {
    const [signedIn, setSignedIn] = useState(true);
    const onSaved = async () => {
      if (!signedInAfterSave) return setSignedIn(false);
      await configured;
    };
    if (!signedIn) return <p>sign-in card</p>;
    return <SettingsScreen disabled={false} onSaved={onSaved} onCheckUpdate={() => Promise.resolve('')} />;
  }

  it('a changed address returns to the sign-in card and never shows the success text', async () => {
    const shell = scriptedShell({
      get_settings: STORED,
      'shell:app|version': '1.0.245',
      update_settings: (args: Record<string, unknown>) => args['settings'],
    });
    render(<Frame signedInAfterSave={false} configured={Promise.resolve()} />);
    fireEvent.change(await screen.findByDisplayValue('https://gw.example:88'), {
      target: { value: ' https://other.example:88/ ' },
    });
    fireEvent.click(saveButton());
    expect(await screen.findByText('sign-in card')).toBeInTheDocument();
    expect(screen.queryByText(SAVED)).toBeNull();
    expect(shell.called('update_settings')).toEqual([
      { cmd: 'update_settings', args: { settings: { newapi_base: ' https://other.example:88/ ', model: 'gpt-5.6-luna' } } },
    ]);
  });

  it('an unchanged address shows the success text only after the configuration ran', async () => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245', update_settings: STORED });
    const configured = deferred<void>();
    render(<Frame signedInAfterSave configured={configured.promise} />);
    await screen.findByDisplayValue('https://gw.example:88');
    fireEvent.click(saveButton());
    expect(saveButton()).toHaveTextContent('保存中…');
    expect(address()).toBeDisabled();
    await act(async () => {});
    expect(screen.queryByText(SAVED)).toBeNull();
    await act(async () => configured.resolve());
    expect(screen.getByText(SAVED)).toBeInTheDocument();
    expect(saveButton()).toHaveTextContent(/^保存$/);
  });

  it.each([
    ['the save', fails('保存设置失败: 磁盘已满'), () => Promise.resolve(), '保存设置失败: 磁盘已满'],
    ['the after-save step', { newapi_base: 'https://stored', model: 'm' }, () => Promise.reject('会话查询失败'), '会话查询失败'],
  ])('a failure of %s shows its text', async (_name, reply, onSaved, text) => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245', update_settings: reply });
    show({ onSaved });
    await screen.findByDisplayValue('https://gw.example:88');
    fireEvent.change(model(), { target: { value: 'typed' } });
    fireEvent.click(saveButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.queryByText(SAVED)).toBeNull();
    // After a stored save the fields show what was stored; after a refused one what was typed.
    expect(model()).toHaveValue(typeof reply === 'function' ? 'typed' : 'm');
  });
});

describe('the manual update check', () => {
  it.each([
    ['a new version', () => Promise.resolve('发现新版本 1.1.0'), '发现新版本 1.1.0'],
    ['none', () => Promise.resolve('已是最新版本。'), '已是最新版本。'],
    ['a failure', () => Promise.reject('网络请求失败: timed out'), '检查失败：网络请求失败: timed out'],
  ])('%s', async (_name, onCheckUpdate, text) => {
    scriptedShell({ get_settings: STORED, 'shell:app|version': '1.0.245' });
    show({ onCheckUpdate });
    fireEvent.click(await screen.findByRole('button', { name: '检查更新' }));
    expect(screen.getByRole('button', { name: '检查中…' })).toBeDisabled();
    expect(await screen.findByText(text)).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('button', { name: '检查更新' })).toBeEnabled());
  });
});
