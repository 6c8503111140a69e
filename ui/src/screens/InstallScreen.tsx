import { useCallback, useEffect, useState } from 'react';
import { Alert, Button, Card, Muted, Mono, PageHead, ProgressBar } from '../components/blocks';
import type { SetupState } from '../frame/setup';
import { commands, onInstallProgress, type InstallProgress, type InstallResult, type ResourceFile } from '../native';
import { errorText, installResultText, phaseLabel, sizeText } from './format';
import { usePerFrame } from './perFrame';
import '../styles/screens.css';

export interface InstallScreenProps {
  setup: SetupState;
  busy: boolean;
  onRetry: () => void;
  onInstall: (name?: string) => Promise<InstallResult>;
}

const SOURCE_TEXTS: Record<string, string> = {
  local: '已复用本机已有 Key，配置已就绪。',
  account: '已复用账户已有 Key，本机配置已就绪。',
};

function SetupCard({ setup, onRetry }: { setup: SetupState; onRetry: () => void }) {
  return (
    <Card
      title="Codex 配置"
      hint="登录后自动配置，优先使用已有 Key，无需手动复制或粘贴。"
      aria-busy={setup.phase === 'checking'}
    >
      <div className="setup-status" aria-live="polite">
        {setup.phase === 'checking' && <Muted>正在检查已有 Key 并完成本机配置…</Muted>}
        {setup.phase === 'error' && (
          <>
            <Alert kind="error">配置失败：{setup.error}</Alert>
            <Button variant="secondary" small onClick={onRetry}>
              重试配置
            </Button>
          </>
        )}
        {setup.phase === 'ready' && (
          <>
            <Alert kind="success">
              {SOURCE_TEXTS[setup.report.source] ?? '已自动创建 Key，本机配置已就绪。'}
            </Alert>
            <div className="kv">
              <span className="kv-key">当前模型</span>
              <Mono>{setup.report.model}</Mono>
            </div>
          </>
        )}
      </div>
    </Card>
  );
}

function ProgressLine({ progress }: { progress: InstallProgress }) {
  return (
    <div className="install-progress">
      <div className="install-progress-line">
        <span>{phaseLabel(progress.phase)}</span>
        <span className="install-progress-size">{sizeText(progress.downloaded, progress.total)}</span>
      </div>
      <ProgressBar value={progress.pct / 100} label="安装进度" />
    </div>
  );
}

export function InstallScreen({ setup, busy, onRetry, onInstall }: InstallScreenProps) {
  const [packages, setPackages] = useState<ResourceFile[]>([]);
  const [loading, setLoading] = useState(true);
  const progress = usePerFrame<InstallProgress | null>(null);
  const [result, setResult] = useState<InstallResult | null>(null);
  const [error, setError] = useState('');
  const { push, reset } = progress;

  useEffect(() => {
    // The registration may complete after the screen was left: then it is removed at once.
    let left = false;
    let unlisten: (() => void) | undefined;
    onInstallProgress(push, (text) => {
      if (!left) setError(text);
    }).then(
      (stop) => {
        if (left) stop();
        else unlisten = stop;
      },
      (failure: unknown) => {
        if (!left) setError(errorText(failure));
      },
    );
    return () => {
      left = true;
      unlisten?.();
    };
  }, [push]);

  useEffect(() => {
    let left = false;
    setLoading(true);
    setError('');
    commands.listCodexFiles().then(
      (files) => {
        if (!left) setPackages(files);
      },
      (failure: unknown) => {
        if (!left) setError(errorText(failure));
      },
    ).finally(() => {
      if (!left) setLoading(false);
    });
    return () => {
      left = true;
    };
  }, []);

  const ready = setup.phase === 'ready';
  const canInstall = ready && !busy;

  const install = useCallback(
    async (name?: string) => {
      if (!canInstall) return;
      setError('');
      setResult(null);
      reset(null);
      try {
        setResult(await onInstall(name));
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    [canInstall, onInstall, reset],
  );

  return (
    <>
      <PageHead title="安装 Codex" subtitle="从服务器拉取安装包并自动运行安装程序（按当前系统自动选择）。" />
      <SetupCard setup={setup} onRetry={onRetry} />
      <Card title="一键安装" hint="自动挑选与当前系统匹配的安装包，下载后解压并运行里面的安装程序。">
        <Button disabled={!canInstall} onClick={() => void install()}>
          {busy ? '安装中…' : '自动安装（匹配本系统）'}
        </Button>
        {!ready && <Muted>完成上方配置后即可安装。</Muted>}
        {progress.value && <ProgressLine progress={progress.value} />}
      </Card>
      {error && <Alert kind="error">{error}</Alert>}
      {result && <Alert kind="success">{installResultText(result)}</Alert>}
      <Card title="可选安装包">
        {loading ? (
          <Muted>加载中…</Muted>
        ) : packages.length === 0 ? (
          <Muted>
            清单为空，或还未部署 <code className="mono">/resources/codex/manifest.json</code>。
          </Muted>
        ) : (
          <table className="table">
            <thead>
              <tr>
                <th>名称</th>
                <th>版本</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {packages.map((p, i) => (
                <tr key={`${i}:${p.name}`}>
                  <td>
                    <div>{p.description || p.name}</div>
                    <div className="package-name">{p.name}</div>
                  </td>
                  <td className="faint">{p.version}</td>
                  <td className="cell-end">
                    <Button variant="secondary" small disabled={!canInstall} onClick={() => void install(p.name)}>
                      安装
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </>
  );
}
