import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { Frame } from './frame/store';
import './styles/theme.css';
import './styles/blocks.css';
import './styles/frame.css';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App frame={new Frame()} />
    </StrictMode>,
  );
}
