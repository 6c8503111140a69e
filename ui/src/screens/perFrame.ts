// Coalesces a stream of values into at most one redraw per animation frame. The core sends one
// install progress event per received chunk, thousands for one package; redrawing for each
// would starve the page. The redraw always shows the latest value, so the last one is exact.

import { useCallback, useEffect, useRef, useState } from 'react';

export interface PerFrame<T> {
  /** The value as last drawn. */
  value: T;
  /** Takes a new value; the redraw follows on the next animation frame. */
  push: (value: T) => void;
  /** Sets a value at once and drops a redraw still pending. */
  reset: (value: T) => void;
}

export function usePerFrame<T>(initial: T): PerFrame<T> {
  const [value, setValue] = useState<T>(initial);
  const latest = useRef<T>(initial);
  const frame = useRef<number | null>(null);

  const push = useCallback((next: T) => {
    latest.current = next;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setValue(latest.current);
    });
  }, []);

  const reset = useCallback((next: T) => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    latest.current = next;
    setValue(next);
  }, []);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    },
    [],
  );

  return { value, push, reset };
}
