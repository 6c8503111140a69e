// The frame's state and the operations that change it. What the page draws lives in `state`;
// the bookkeeping that decides whether a late result still counts (current session, generation,
// pending run) lives in plain fields, read and written at once, before any redraw.

import { errorText } from '../errorMap';
import { commands, type InstallResult, type SessionView, type Update } from '../native';
import { findUpdate } from '../update/check';
import type { SetupState } from './setup';

export type ScreenId = 'install' | 'skills' | 'wallet' | 'settings';

export interface SetupRecord {
  session: SessionView;
  state: SetupState;
}

export interface FrameState {
  booted: boolean;
  session: SessionView | null;
  screen: ScreenId;
  setup: SetupRecord | null;
  signingOut: boolean;
  installing: boolean;
  error: string;
  update: Update | null;
}

const INSTALL_BUSY = '安装正在进行中，请稍候。';
const SETUP_FIRST = '请先完成本机配置。';

const CHECKING: SetupState = { phase: 'checking' };

/** The setup state shown for the signed-in session; "checking" while it has no record of its own. */
export function shownSetup({ setup, session }: FrameState): SetupState {
  return setup !== null && session !== null && setup.session === session ? setup.state : CHECKING;
}

interface PendingRun {
  session: SessionView;
  promise: Promise<void>;
}

export class Frame {
  private state: FrameState = {
    booted: false,
    session: null,
    screen: 'install',
    setup: null,
    signingOut: false,
    installing: false,
    error: '',
    update: null,
  };
  private readonly listeners = new Set<() => void>();

  private current: SessionView | null = null;
  private generation = 0;
  private pending: PendingRun | null = null;
  private startup: Promise<void> | null = null;
  private installRunning = false;
  private updateChecked = false;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): FrameState => this.state;

  private set(change: Partial<FrameState>) {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((l) => l());
  }

  /** The start-up sign-in attempt; one `auto_login` per page load however often it is asked for. */
  start(): Promise<void> {
    this.startup ??= commands
      .autoLogin()
      .then(
        (view) => {
          if (view?.logged_in === true) this.signIn(view);
        },
        () => undefined,
      )
      .then(() => {
        this.set({ booted: true });
        this.checkUpdateSilently();
      });
    return this.startup;
  }

  private checkUpdateSilently() {
    if (this.updateChecked) return;
    this.updateChecked = true;
    findUpdate().then(
      (update) => {
        if (update) this.set({ update });
      },
      () => undefined,
    );
  }

  /** Every sign-in is a new session value, also for the same user; the old one's runs stop counting. */
  readonly signIn = (view: SessionView) => {
    this.generation += 1;
    this.pending = null;
    this.current = view;
    this.set({ setup: null, session: view, screen: 'install', error: '' });
    void this.runSetup(false);
  };

  /**
   * Runs the automatic configuration for the shown session. An unforced run joins the one in
   * flight; a forced one starts anew and the older result is dropped. Never fails.
   */
  runSetup(forced: boolean): Promise<void> {
    const session = this.state.session;
    if (session === null || this.current !== session) return Promise.resolve();
    if (!forced && this.pending !== null && this.pending.session === session) return this.pending.promise;
    this.generation += 1;
    const run = this.generation;
    this.set({ setup: { session, state: CHECKING } });
    const isCurrent = () => this.current === session && this.generation === run;
    const promise = commands
      .ensureCodexSetup()
      .then(
        (report) => {
          if (isCurrent()) this.set({ setup: { session, state: { phase: 'ready', report } } });
        },
        (error: unknown) => {
          if (isCurrent()) this.set({ setup: { session, state: { phase: 'error', error: errorText(error) } } });
        },
      )
      .then(() => {
        if (isCurrent()) this.pending = null;
      });
    this.pending = { session, promise };
    return promise;
  }

  readonly retrySetup = () => {
    void this.runSetup(false);
  };

  /** The Install screen's installation; configures again after a success before it returns. */
  readonly install = async (name?: string): Promise<InstallResult> => {
    if (this.installRunning) throw INSTALL_BUSY;
    const session = this.state.session;
    if (session === null || this.current !== session || shownSetup(this.state).phase !== 'ready') throw SETUP_FIRST;
    this.installRunning = true;
    this.set({ installing: true });
    try {
      const result = await commands.installCodex(name ?? null);
      await this.runSetup(true);
      return result;
    } finally {
      this.installRunning = false;
      this.set({ installing: false });
    }
  };

  /** After the Settings screen saved: back to the card when the core dropped the session, else configure again. */
  readonly afterSave = async (): Promise<void> => {
    const before = this.current;
    const view = await commands.getSession();
    if (this.current !== before) return;
    if (view?.logged_in !== true) {
      this.signOutLocally();
      return;
    }
    await this.runSetup(true);
  };

  readonly checkUpdate = async (): Promise<string> => {
    const update = await findUpdate();
    if (!update) return '已是最新版本。';
    this.set({ update });
    return `发现新版本 ${update.version}`;
  };

  readonly closeUpdate = () => this.set({ update: null });

  readonly show = (screen: ScreenId) => this.set({ screen });

  /** Keeps the remembered credentials, so the next start signs in by itself. */
  readonly signOut = async (): Promise<void> => {
    if (this.state.signingOut || this.installRunning) return;
    this.set({ signingOut: true, error: '' });
    try {
      await commands.logout(false);
      this.signOutLocally();
    } catch (error) {
      this.set({ error: errorText(error) });
    } finally {
      this.set({ signingOut: false });
    }
  };

  private signOutLocally() {
    this.generation += 1;
    this.pending = null;
    this.current = null;
    this.set({ setup: null, session: null, error: '' });
  }
}
