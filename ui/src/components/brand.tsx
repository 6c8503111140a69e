// The product's mark and name, as the side bar and the sign-in card show them.

export const PRODUCT_NAME = 'Larchmere';

/** The figure of /brand-mark.svg without its background square: a larch over a mere. */
export const LOGO_MARK_PATH =
  'M512 236L512 736 M512 300L420 392 M512 300L604 392 M512 410L368 548 M512 410L656 548 M512 536L318 704 M512 536L706 704 M332 800L692 800 M414 876L610 876';

export function LogoMark() {
  return (
    <svg viewBox="166 210 692 692" aria-hidden="true" focusable="false">
      <path
        d={LOGO_MARK_PATH}
        fill="none"
        stroke="currentColor"
        strokeWidth="52"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function BrandLine({ centered = false }: { centered?: boolean }) {
  return (
    <div className={centered ? 'brand brand-centered' : 'brand'}>
      <span className="brand-square">
        <LogoMark />
      </span>
      <span>{PRODUCT_NAME}</span>
    </div>
  );
}
