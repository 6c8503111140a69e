// The shapes of the core's replies and of the shell's services, as the page reads them.

export interface Settings {
  newapi_base: string;
  model: string;
}

export interface SessionView {
  logged_in: boolean;
  username: string | null;
  display_name: string | null;
  role: number | null;
  email: string | null;
}

export interface LoginResult {
  need_2fa: boolean;
  flow_token: string | null;
  session: SessionView | null;
}

export interface Balance {
  quota: number;
  used_quota: number;
  quota_per_unit: number;
  username: string;
}

export interface SetupResult {
  source: 'local' | 'account' | 'created';
  token_name: string;
  model: string;
  base_url: string;
  config_changed: boolean;
}

export interface AllocatedKey {
  id: number;
  name: string;
  key: string;
  base_url: string;
  model: string;
}

export interface ResourceFile {
  name: string;
  version: string;
  description: string;
  platform: string;
}

export interface InstallResult {
  file_name: string;
  version: string;
  installer_path: string;
  completed: boolean;
}

export interface SkillInfo {
  name: string;
  version: string;
  description: string;
}

export interface AppliedSkill {
  id: string;
  name: string;
  version: string;
  dir: string;
  applied_at: number;
}

export interface InstallProgress {
  phase: 'download' | 'extract' | 'run' | 'done';
  downloaded: number;
  total: number;
  pct: number;
}

/** A newer release found by the update service. */
export interface Update {
  available: boolean;
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

/** The update service's reports while it downloads. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** What a listener receives for every event the core sends. */
export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;
