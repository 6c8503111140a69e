import { PageHead } from '../components/blocks';

export interface SettingsScreenProps {
  disabled: boolean;
  onSaved: () => Promise<void>;
  /** Runs the update check; resolves with the text to show ("发现新版本 …" or "已是最新版本。"). */
  onCheckUpdate: () => Promise<string>;
}

export function SettingsScreen(_props: SettingsScreenProps) {
  return <PageHead title="设置" />;
}
