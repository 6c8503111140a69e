// A stand-in for the shell's bridge global: answers each command from a script, records the
// calls, and lets a test send events and hold replies back.

import type { LarchmereIpc } from '../native/ipc';
import type { NativeEvent } from '../native/types';

export type Answer = (args: Record<string, unknown>, report: (r: unknown) => void) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Rejects as the core does: with the error's text. */
export function fails(text: string): Answer {
  return () => Promise.reject(text);
}

export function scriptedShell(script: Record<string, unknown> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const listeners = new Map<string, Set<(e: NativeEvent<unknown>) => void>>();
  const answers = new Map<string, unknown>(Object.entries(script));
  let listenGate: Promise<unknown> | null = null;
  const unlistened: string[] = [];

  const ipc: LarchmereIpc = {
    invoke(cmd, args = {}, onProgress) {
      calls.push({ cmd, args });
      if (!answers.has(cmd)) return Promise.reject(`no answer scripted for ${cmd}`);
      const answer = answers.get(cmd);
      try {
        const value = typeof answer === 'function' ? (answer as Answer)(args, onProgress ?? (() => {})) : answer;
        return Promise.resolve(value);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    async listen(event, handler) {
      if (listenGate) await listenGate;
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
        unlistened.push(event);
      };
    },
  };
  window.__LARCHMERE_IPC__ = ipc;

  return {
    calls,
    unlistened,
    called: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd: string, answer: unknown) => answers.set(cmd, answer),
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    /** Holds every registration back until the returned gate is resolved. */
    holdListen: () => {
      const gate = deferred();
      listenGate = gate.promise;
      return gate;
    },
  };
}
