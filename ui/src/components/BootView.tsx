import { Muted } from './blocks';

/** What the window shows until the start-up sign-in attempt has settled. */
export function BootView() {
  return (
    <div className="boot">
      <Muted>启动中…</Muted>
    </div>
  );
}
