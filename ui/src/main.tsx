import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import { Frame } from './frame/store';
import './styles/theme.css';
import './styles/blocks.css';
import './styles/frame.css';

// A failure outside the screens (the frame, the sign-in card, the update dialog): a fresh page
// load starts again at the boot view, as at start-up.
const PAGE_FAILED = '页面出了意外错误，没能显示出来。请点“重新载入”再试；若仍出现，请重启 Larchmere。';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary sentence={PAGE_FAILED} back="重新载入" onBack={() => window.location.reload()}>
        <App frame={new Frame()} />
      </ErrorBoundary>
    </StrictMode>,
  );
}
