// The building blocks shared by every screen. Their look lives in styles/blocks.css.

import type { ButtonHTMLAttributes, HTMLAttributes, InputHTMLAttributes, ReactNode } from 'react';

function classes(...names: Array<string | false | undefined>): string {
  return names.filter(Boolean).join(' ');
}

export function PageHead({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <header className="page-head">
      <h1>{title}</h1>
      {subtitle !== undefined && <p>{subtitle}</p>}
    </header>
  );
}

export type CardProps = { title?: ReactNode; hint?: ReactNode } & Omit<HTMLAttributes<HTMLElement>, 'title'>;

/** A raised section with an optional title and hint line. */
export function Card({ title, hint, className, children, ...section }: CardProps) {
  return (
    <section className={classes('card', className)} {...section}>
      {title !== undefined && <h2 className="card-title">{title}</h2>}
      {hint !== undefined && <p className="card-hint">{hint}</p>}
      {children}
    </section>
  );
}

export type FieldProps = { label: ReactNode } & InputHTMLAttributes<HTMLInputElement>;

/** A label above a full-width input; the label names the input for screen readers. */
export function Field({ label, ...input }: FieldProps) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input {...input} />
    </label>
  );
}

export type AlertKind = 'error' | 'success' | 'info';

/** Errors are announced at once; success and information politely. */
export function Alert({ kind, children }: { kind: AlertKind; children: ReactNode }) {
  return (
    <div className={`alert alert-${kind}`} role={kind === 'error' ? 'alert' : 'status'}>
      {children}
    </div>
  );
}

export type ButtonVariant = 'primary' | 'secondary' | 'danger';

export type ButtonProps = {
  variant?: ButtonVariant;
  small?: boolean;
  block?: boolean;
} & ButtonHTMLAttributes<HTMLButtonElement>;

/** Never a submit button: nothing on the page acts on Enter, only on a click. */
export function Button({ variant = 'primary', small, block, className, type, ...rest }: ButtonProps) {
  return (
    <button
      type={type ?? 'button'}
      className={classes('btn', `btn-${variant}`, small && 'btn-small', block && 'btn-block', className)}
      {...rest}
    />
  );
}

export function Badge({ tone = 'neutral', children }: { tone?: 'success' | 'neutral'; children: ReactNode }) {
  return <span className={`badge badge-${tone}`}>{children}</span>;
}

/** `value` is a fraction from 0 to 1; a negative value means the size is unknown: a full bar. */
export function ProgressBar({ value, label }: { value: number; label?: string }) {
  const known = value >= 0;
  const fraction = known ? Math.min(value, 1) : 1;
  return (
    <div
      className="progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? Math.round(fraction * 100) : undefined}
    >
      <div className="progress-fill" style={{ width: `${fraction * 100}%` }} />
    </div>
  );
}

export function Muted({ children }: { children: ReactNode }) {
  return <p className="muted">{children}</p>;
}

/** Keys, model names, order numbers and package names. */
export function Mono({ children }: { children: ReactNode }) {
  return <code className="mono">{children}</code>;
}
