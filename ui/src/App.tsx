import { useEffect, useSyncExternalStore } from 'react';
import { BootView } from './components/BootView';
import { MainLayout } from './frame/MainLayout';
import { SignInCard } from './frame/SignInCard';
import type { Frame } from './frame/store';
import { UpdateDialog } from './update/UpdateDialog';

/** The whole page; `frame` lives as long as the page load. */
export function App({ frame }: { frame: Frame }) {
  const state = useSyncExternalStore(frame.subscribe, frame.getState);

  useEffect(() => {
    void frame.start();
  }, [frame]);

  if (!state.booted) return <BootView />;
  return (
    <>
      {state.session ? (
        <MainLayout frame={frame} state={state} session={state.session} />
      ) : (
        <SignInCard onLoggedIn={frame.signIn} />
      )}
      {state.update && <UpdateDialog update={state.update} onClose={frame.closeUpdate} />}
    </>
  );
}
