// The automatic configuration state that the frame keeps per session and hands to the screens.

import type { SetupResult } from '../native';

export type SetupState =
  | { phase: 'checking' }
  | { phase: 'ready'; report: SetupResult }
  | { phase: 'error'; error: string };
