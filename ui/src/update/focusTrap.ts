// Keeps keyboard focus inside a modal dialog while it is open: its first control takes focus on
// open and whenever `step` changes (its controls change with it), Tab and Shift+Tab wrap around
// inside it, focus that lands behind it is brought back, and on close focus returns to where it
// was before.

import { useEffect, useRef } from 'react';

const CONTROLS =
  'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

function controls(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(CONTROLS)];
}

/** Focuses the dialog's first control, or the dialog itself while it has none. */
function focusFirst(dialog: HTMLElement) {
  (controls(dialog)[0] ?? dialog).focus();
}

export function useFocusTrap<T extends HTMLElement>(step: unknown) {
  const ref = useRef<T>(null);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKey = (e: KeyboardEvent) => {
      const dialog = ref.current;
      // WebKitGTK reports Shift+Tab with the key "Unidentified" at times, but always with the code.
      if ((e.key !== 'Tab' && e.code !== 'Tab') || !dialog) return;
      const all = controls(dialog);
      const first = all[0];
      const last = all[all.length - 1];
      const at = document.activeElement;
      const inside = at instanceof Node && dialog.contains(at) && at !== dialog;
      if (!first || !last) {
        e.preventDefault();
        dialog.focus();
      } else if (e.shiftKey && (!inside || at === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || at === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    const onFocus = (e: FocusEvent) => {
      const dialog = ref.current;
      if (dialog && e.target instanceof Node && !dialog.contains(e.target)) focusFirst(dialog);
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus);
      if (before?.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    if (ref.current) focusFirst(ref.current);
  }, [step]);

  return ref;
}
