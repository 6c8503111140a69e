import { checkUpdate, type Update } from '../native';

/** The one update check of the page: the found update when one is available, else null. */
export function findUpdate(): Promise<Update | null> {
  return checkUpdate();
}
