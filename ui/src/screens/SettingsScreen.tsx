import { useEffect, useRef, useState } from 'react';
import { Alert, Button, Field, Muted, PageHead } from '../components/blocks';
import { appVersion, commands, type Settings } from '../native';
import { errorText } from './format';
import '../styles/screens.css';

export interface SettingsScreenProps {
  disabled: boolean;
  onSaved: () => Promise<void>;
  /** Runs the update check; resolves with the text to show ("发现新版本 …" or "已是最新版本。"). */
  onCheckUpdate: () => Promise<string>;
}

/** The gateway address the core falls back to; the build passes its own setting. */
export const DEFAULT_GATEWAY: string =
  (import.meta.env.VITE_DEFAULT_GATEWAY as string | undefined) ?? 'https://gateway.larchmere.example:88';

export function SettingsScreen({ disabled, onSaved, onCheckUpdate }: SettingsScreenProps) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [version, setVersion] = useState('');
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [saving, setSaving] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkText, setCheckText] = useState('');
  // Guards against a second click arriving before the redraw that disables the button.
  const savingNow = useRef(false);
  const checkingNow = useRef(false);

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
  }, []);

  const save = async () => {
    if (!settings || disabled || savingNow.current) return;
    savingNow.current = true;
    setError('');
    setSuccess('');
    setSaving(true);
    try {
      setSettings(await commands.updateSettings(settings));
      await onSaved();
      setSuccess('设置已保存，自动配置结果可在「安装 Codex」查看。');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const check = async () => {
    if (checkingNow.current) return;
    checkingNow.current = true;
    setChecking(true);
    setCheckText('');
    try {
      setCheckText(await onCheckUpdate());
    } catch (failure) {
      setCheckText(`检查失败：${errorText(failure)}`);
    } finally {
      checkingNow.current = false;
      setChecking(false);
    }
  };

  if (!settings) return error ? <Alert kind="error">{error}</Alert> : <Muted>加载中…</Muted>;

  const locked = disabled || saving;
  return (
    <>
      <PageHead title="设置" subtitle="New API 网关地址与写入 Codex 的默认模型。" />
      <section className="card narrow">
        <Field
          label="New API 地址（NEWAPI_BASE）"
          className="mono-input"
          placeholder={DEFAULT_GATEWAY}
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
        {error && <Alert kind="error">{error}</Alert>}
        {success && <Alert kind="success">{success}</Alert>}
        <Button disabled={locked} onClick={() => void save()}>
          {saving ? '保存中…' : '保存'}
        </Button>
        <p className="muted note-below">保存后自动更新本机配置；更换 New API 地址后需要重新登录。</p>
      </section>
      <section className="card narrow">
        <div className="card-label">软件更新</div>
        <p className="muted version-line">
          当前版本 {version || '…'}。启动时会自动检查，也可手动检查。
        </p>
        <Button variant="secondary" disabled={checking} onClick={() => void check()}>
          {checking ? '检查中…' : '检查更新'}
        </Button>
        {checkText && <p className="muted check-text">{checkText}</p>}
      </section>
    </>
  );
}
