import { BootView } from './components/BootView';

export function App() {
  return <BootView />;
}
