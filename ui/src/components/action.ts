// How a button's action runs on every screen: clear the old messages, mark busy, run, show the
// failure as a sentence, end busy. One action of a kind runs at a time: a second click that
// arrives before the redraw that disables its button is dropped.

import { useCallback, useRef, useState } from 'react';
import { errorText } from '../errorMap';

export interface Action {
  busy: boolean;
  error: string;
  success: string;
  setError: (text: string) => void;
  setSuccess: (text: string) => void;
  /**
   * Runs `step` unless an action of this hook is running. A text that `step` resolves with becomes
   * the success text; a failure becomes the error, through `explain` (the failure's text as it came
   * by default).
   */
  run: (step: () => Promise<string | void>, explain?: (failure: unknown) => string) => Promise<void>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const running = useRef(false);

  const run = useCallback(async (step: () => Promise<string | void>, explain = errorText) => {
    if (running.current) return;
    running.current = true;
    setError('');
    setSuccess('');
    setBusy(true);
    try {
      const done = await step();
      if (typeof done === 'string') setSuccess(done);
    } catch (failure) {
      setError(explain(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);

  return { busy, error, success, setError, setSuccess, run };
}
