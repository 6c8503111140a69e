import { useRef, useState } from 'react';
import { useAction } from '../components/action';
import { Alert, Button, Muted, ProgressBar } from '../components/blocks';
import { downloadAndInstall, restart, type DownloadEvent, type Update } from '../native';
import { errorText, percent } from '../screens/format';
import { usePerFrame } from '../screens/perFrame';
import { useFocusTrap } from './focusTrap';
import '../styles/update.css';

export interface UpdateDialogProps {
  update: Update;
  onClose: () => void;
}

/** The download's progress as a ratio kept in whole bytes; `of` ≤ 0 means the size is unknown. */
interface Progress {
  done: number;
  of: number;
}

const UNKNOWN: Progress = { done: -1, of: 0 };

function ProgressView({ progress }: { progress: Progress }) {
  const known = progress.of > 0;
  const pct = known ? percent(progress.done, progress.of) : -1;
  return (
    <div className="update-progress">
      <ProgressBar value={known ? pct / 100 : -1} label="下载进度" />
      <Muted>{known ? `下载中… ${pct}%` : '下载中…'}</Muted>
    </div>
  );
}

export function UpdateDialog({ update, onClose }: UpdateDialogProps) {
  const download = useAction();
  const [done, setDone] = useState(false);
  const [restartError, setRestartError] = useState('');
  const progress = usePerFrame<Progress>(UNKNOWN);
  const size = useRef(0);
  const downloaded = useRef(0);
  // "prompt" → "downloading" → "done", or "error" → "downloading" again on "重试".
  const phase = done ? 'done' : download.busy ? 'downloading' : download.error ? 'error' : 'prompt';
  const dialog = useFocusTrap<HTMLDivElement>(phase);

  const follow = (report: DownloadEvent) => {
    switch (report.event) {
      case 'Started':
        size.current = report.data.contentLength ?? 0;
        progress.push(size.current > 0 ? { done: 0, of: size.current } : UNKNOWN);
        break;
      case 'Progress':
        downloaded.current += report.data.chunkLength;
        progress.push(size.current > 0 ? { done: downloaded.current, of: size.current } : UNKNOWN);
        break;
      case 'Finished':
        progress.push({ done: 1, of: 1 });
        break;
    }
  };

  const start = () =>
    void download.run(
      async () => {
        downloaded.current = 0;
        await downloadAndInstall(follow);
        setDone(true);
      },
      (failure) => errorText(failure) || '更新未能完成，请点“重试”。',
    );

  const restartNow = () => {
    restart().catch((failure: unknown) => setRestartError(errorText(failure)));
  };

  return (
    <div className="update-overlay">
      <div
        ref={dialog}
        className="update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-title"
        tabIndex={-1}
      >
        <h2 className="update-title" id="update-title">
          发现新版本 {update.version}
        </h2>
        {update.currentVersion && <Muted>当前版本 {update.currentVersion}</Muted>}
        {update.body && <pre className="update-notes">{update.body}</pre>}
        {phase === 'downloading' && <ProgressView progress={progress.value} />}
        {phase === 'done' && <Alert kind="success">已下载完成，重启后生效。</Alert>}
        {phase === 'error' && <Alert kind="error">{download.error}</Alert>}
        {phase === 'done' && restartError && <Alert kind="error">{restartError}</Alert>}
        <div className="update-buttons">
          {phase === 'prompt' && (
            <>
              <Button onClick={start}>立即更新</Button>
              <Button variant="secondary" onClick={onClose}>
                稍后
              </Button>
            </>
          )}
          {phase === 'downloading' && <Muted>正在更新，请勿关闭窗口…</Muted>}
          {phase === 'done' && <Button onClick={restartNow}>重启并应用</Button>}
          {phase === 'error' && (
            <>
              <Button onClick={start}>重试</Button>
              <Button variant="secondary" onClick={onClose}>
                关闭
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
