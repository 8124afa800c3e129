import type { View } from './bridge';
import { MainView } from './MainView';
import { Toast } from './screenshots/Toast';
import { Viewer } from './screenshots/Viewer';

export function App({ view }: { view: View }) {
  if (view === 'toast') return <Toast />;
  if (view === 'viewer') return <Viewer />;
  return <MainView />;
}
