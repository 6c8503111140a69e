// The low level: the one global the shell puts into the page before any script runs.

import type { NativeEvent, Unlisten } from './types';

export interface LarchmereIpc {
  invoke(cmd: string, args?: Record<string, unknown>, onProgress?: (report: unknown) => void): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent<unknown>) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __LARCHMERE_IPC__?: LarchmereIpc;
  }
}

/** The rejection when the page runs outside the application's window (e.g. in a plain browser). */
export const NO_SHELL = '页面未在 Larchmere 窗口中运行，无法调用本机功能。请从 Larchmere 程序中打开。';

export function ipc(): LarchmereIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__LARCHMERE_IPC__;
}

export function rawInvoke<T>(
  cmd: string,
  args: Record<string, unknown> = {},
  onProgress?: (report: unknown) => void,
): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NO_SHELL);
  return bridge.invoke(cmd, args, onProgress) as Promise<T>;
}

export function rawListen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NO_SHELL);
  return bridge.listen(event, handler as (event: NativeEvent<unknown>) => void);
}
