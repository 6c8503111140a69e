import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import type { Update } from '../native';
import { SettingsScreen } from '../screens/SettingsScreen';
import { deferred, scriptedShell } from '../test/scriptedShell';
import { findUpdate } from './check';
import { UpdateDialog } from './UpdateDialog';

const UPDATE: Update = {
  available: true,
  version: '1.1.0',
  currentVersion: '1.0.245',
  date: '2026-12-01T00:00:00Z',
  body: '修复若干问题\n新增功能',
};

type Report = { event: string; data?: Record<string, number> };

/** The update service, held open until the test lets it finish. */
function updater() {
  const finished = deferred<null>();
  let report: (r: unknown) => void = () => {};
  const shell = scriptedShell({
    'shell:updater|download_and_install': (_args: Record<string, unknown>, r: (x: unknown) => void) => {
      report = r;
      return finished.promise;
    },
    'shell:process|restart': null,
  });
  const send = async (...reports: Report[]) => {
    await act(async () => {
      for (const r of reports) report(r);
      await new Promise((frame) => requestAnimationFrame(frame));
    });
  };
  return { shell, finished, send };
}

const bar = () => screen.getByRole('progressbar');
const fill = () => (bar().firstChild as HTMLElement).style.width;

describe('the update dialog', () => {
  it('shows the versions and the notes as a modal dialog', () => {
    render(<UpdateDialog update={UPDATE} onClose={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: '发现新版本 1.1.0' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByText('当前版本 1.0.245')).toBeInTheDocument();
    expect(dialog.querySelector('pre')?.textContent).toBe('修复若干问题\n新增功能');
    expect(screen.getByRole('button', { name: '立即更新' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '稍后' })).toBeInTheDocument();
  });

  it('holds focus while open: its first control, Tab wrapping inside, back to the opener on close', async () => {
    const { finished, send } = updater();
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>打开</button>
          <button>后面的按钮</button>
          {open && <UpdateDialog update={UPDATE} onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole('button', { name: '打开' });
    opener.focus();
    fireEvent.click(opener);
    const focused = () => document.activeElement;
    const tab = (shiftKey = false) => fireEvent.keyDown(focused() ?? document.body, { key: 'Tab', shiftKey });
    expect(focused()).toBe(screen.getByRole('button', { name: '立即更新' }));
    tab(true);
    expect(focused()).toBe(screen.getByRole('button', { name: '稍后' }));
    tab();
    expect(focused()).toBe(screen.getByRole('button', { name: '立即更新' }));
    act(() => screen.getByRole('button', { name: '后面的按钮' }).focus());
    expect(focused()).toBe(screen.getByRole('button', { name: '立即更新' }));

    // While downloading it has no control: the dialog itself keeps focus.
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    expect(focused()).toBe(screen.getByRole('dialog'));
    tab();
    expect(focused()).toBe(screen.getByRole('dialog'));
    await send({ event: 'Finished' });
    await act(async () => finished.reject('网络请求失败: timed out'));
    expect(focused()).toBe(screen.getByRole('button', { name: '重试' }));
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(opener);
  });

  it('leaves out what the service does not report', () => {
    render(<UpdateDialog update={{ available: true, version: '1.1.0', body: '' }} onClose={() => {}} />);
    expect(screen.queryByText(/当前版本/)).toBeNull();
    expect(screen.getByRole('dialog').querySelector('pre')).toBeNull();
  });

  it.each([
    ['a known size', [{ event: 'Started', data: { contentLength: 200 } }], '下载中… 0%', '0%'],
    [
      'a half percent, rounded up',
      [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 57 } }],
      '下载中… 29%',
      '29%',
    ],
    [
      'chunks added up',
      [
        { event: 'Started', data: { contentLength: 300 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 100 } },
      ],
      '下载中… 67%',
    ],
    ['no size', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 4096 } }], '下载中…', '100%'],
    ['a size of 0', [{ event: 'Started', data: { contentLength: 0 } }], '下载中…', '100%'],
    [
      'the end of an unknown size',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 9 } }, { event: 'Finished' }],
      '下载中… 100%',
      '100%',
    ],
  ] as Array<[string, Report[], string, string?]>)('progress with %s', async (_name, reports, text, width) => {
    const { send } = updater();
    render(<UpdateDialog update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    expect(screen.getByText('下载中…')).toBeInTheDocument();
    expect(fill()).toBe('100%');
    expect(screen.getByText('正在更新，请勿关闭窗口…')).toBeInTheDocument();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    await send(...reports);
    expect(screen.getByText(text)).toBeInTheDocument();
    if (width) expect(parseFloat(fill())).toBeCloseTo(parseFloat(width), 6);
  });

  it('done: the success alert and a restart', async () => {
    const { shell, finished, send } = updater();
    render(<UpdateDialog update={UPDATE} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    await send({ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' });
    await act(async () => finished.resolve(null));
    expect(screen.getByText('已下载完成，重启后生效。')).toBeInTheDocument();
    expect(screen.queryByRole('progressbar')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重启并应用' }));
    expect(shell.called('shell:process|restart')).toHaveLength(1);
  });

  it('a failure offers "重试" and "关闭"; a retry keeps the progress until its first report', async () => {
    const first = updater();
    let closed = 0;
    render(<UpdateDialog update={UPDATE} onClose={() => closed++} />);
    fireEvent.click(screen.getByRole('button', { name: '立即更新' }));
    await first.send({ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 40 } });
    await act(async () => first.finished.reject('签名校验失败：更新文件可能被篡改。'));
    expect(screen.getByRole('alert')).toHaveTextContent('签名校验失败：更新文件可能被篡改。');

    const again = deferred<null>();
    let report: (r: unknown) => void = () => {};
    first.shell.answer('shell:updater|download_and_install', (_a: unknown, r: (x: unknown) => void) => {
      report = r;
      return again.promise;
    });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('下载中… 40%')).toBeInTheDocument();
    await act(async () => {
      report({ event: 'Started', data: { contentLength: 100 } });
      report({ event: 'Progress', data: { chunkLength: 10 } });
      await new Promise((frame) => requestAnimationFrame(frame));
    });
    expect(screen.getByText('下载中… 10%')).toBeInTheDocument();
    await act(async () => again.reject('网络请求失败: timed out'));
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(closed).toBe(1);
  });

  it('opens again on a new check after "稍后"', async () => {
    const shell = scriptedShell({
      'shell:updater|check': UPDATE,
      get_settings: { newapi_base: 'https://g', model: 'm' },
      'shell:app|version': '1.0.245',
    });
    // The frame's part: the found update opens the dialog; closing clears it.
    function Frame() {
      const [update, setUpdate] = useState<Update | null>(UPDATE);
      const onCheckUpdate = async () => {
        const found = await findUpdate();
        if (!found) return '已是最新版本。';
        setUpdate(found);
        return `发现新版本 ${found.version}`;
      };
      return (
        <>
          <SettingsScreen disabled={false} onSaved={() => Promise.resolve()} onCheckUpdate={onCheckUpdate} />
          {update && <UpdateDialog update={update} onClose={() => setUpdate(null)} />}
        </>
      );
    }
    render(<Frame />);
    fireEvent.click(screen.getByRole('button', { name: '稍后' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: '检查更新' }));
    expect(await screen.findByRole('dialog', { name: '发现新版本 1.1.0' })).toBeInTheDocument();
    expect(screen.getByText('发现新版本 1.1.0', { selector: 'p' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '立即更新' })).toBeInTheDocument();

    shell.answer('shell:updater|check', { ...UPDATE, available: false });
    fireEvent.click(screen.getByRole('button', { name: '稍后' }));
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    expect(await screen.findByText('已是最新版本。')).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
