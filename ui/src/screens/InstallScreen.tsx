import { PageHead } from '../components/blocks';
import type { SetupState } from '../frame/setup';
import type { InstallResult } from '../native';

export interface InstallScreenProps {
  setup: SetupState;
  busy: boolean;
  onRetry: () => void;
  onInstall: (name?: string) => Promise<InstallResult>;
}

export function InstallScreen(_props: InstallScreenProps) {
  return <PageHead title="安装 Codex" />;
}
