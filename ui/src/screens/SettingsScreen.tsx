import { useEffect, useState } from 'react';
import { useAction } from '../components/action';
import { Alert, Button, Card, Field, Muted, PageHead } from '../components/blocks';
import { appVersion, commands, type Settings } from '../native';
import { errorText } from './format';
import '../styles/screens.css';

export interface SettingsScreenProps {
  disabled: boolean;
  onSaved: () => Promise<void>;
  /** Runs the update check; resolves with the text to show ("发现新版本 …" or "已是最新版本。"). */
  onCheckUpdate: () => Promise<string>;
}

/** The form of an address, for a page built without the application's build settings. */
export const GATEWAY_HINT = 'https://网关地址:88';

/** The gateway address of fresh settings, as the application's build passes it to the page build. */
export function defaultGateway(): string {
  return import.meta.env.VITE_DEFAULT_GATEWAY || GATEWAY_HINT;
}

export function SettingsScreen({ disabled, onSaved, onCheckUpdate }: SettingsScreenProps) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [version, setVersion] = useState('');
  const saving = useAction();
  const checking = useAction();
  const { setError } = saving;

  useEffect(() => {
    let left = false;
    appVersion().then(
      (v) => {
        if (!left) setVersion(v);
      },
      () => undefined,
    );
    commands.getSettings().then(
      (s) => {
        if (!left) setSettings(s);
      },
      (failure: unknown) => {
        if (!left) setError(errorText(failure));
      },
    );
    return () => {
      left = true;
    };
  }, [setError]);

  const save = () => {
    if (!settings || disabled) return;
    void saving.run(async () => {
      setSettings(await commands.updateSettings(settings));
      await onSaved();
      return '设置已保存，自动配置结果可在「安装 Codex」查看。';
    });
  };

  const check = () => void checking.run(onCheckUpdate, (failure) => `检查失败：${errorText(failure)}`);
  const checkText = checking.success || checking.error;

  if (!settings) return saving.error ? <Alert kind="error">{saving.error}</Alert> : <Muted>加载中…</Muted>;

  const locked = disabled || saving.busy;
  return (
    <>
      <PageHead title="设置" subtitle="New API 网关地址与写入 Codex 的默认模型。" />
      <Card className="narrow">
        <Field
          label="New API 地址（NEWAPI_BASE）"
          className="mono-input"
          placeholder={defaultGateway()}
          value={settings.newapi_base}
          disabled={locked}
          onChange={(e) => setSettings({ ...settings, newapi_base: e.target.value })}
        />
        <Field
          label="Codex 文本模型"
          className="mono-input"
          placeholder="gpt-5.6-luna"
          value={settings.model}
          disabled={locked}
          onChange={(e) => setSettings({ ...settings, model: e.target.value })}
        />
        {saving.error && <Alert kind="error">{saving.error}</Alert>}
        {saving.success && <Alert kind="success">{saving.success}</Alert>}
        <Button disabled={locked} onClick={save}>
          {saving.busy ? '保存中…' : '保存'}
        </Button>
        <p className="muted note-below">保存后自动更新本机配置；更换 New API 地址后需要重新登录。</p>
      </Card>
      <Card className="narrow">
        <div className="card-label">软件更新</div>
        <p className="muted version-line">
          当前版本 {version || '…'}。启动时会自动检查，也可手动检查。
        </p>
        <Button variant="secondary" disabled={checking.busy} onClick={check}>
          {checking.busy ? '检查中…' : '检查更新'}
        </Button>
        {checkText && <p className="muted check-text">{checkText}</p>}
      </Card>
    </>
  );
}
