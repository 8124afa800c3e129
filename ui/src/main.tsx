import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './App';
import { getPageBridge, pageView } from './bridge';
import { authClient, currentAccessToken, lastSignedInEmail, signInWithPassword } from './auth';
import { pageBackend } from './backend';
import { config } from './config';
import { ServicesProvider, type Services } from './services';
import { playChime } from './screenshots/chime';
import { runEffectsAfterRender } from './effects';

runEffectsAfterRender();

const services: Services = {
  bridge: getPageBridge(),
  backend: pageBackend,
  signIn: signInWithPassword,
  lastEmail: lastSignedInEmail,
  accessToken: currentAccessToken,
  apiUrl: config.apiUrl,
  webUrl: config.webUrl,
  userAgent: navigator.userAgent,
  chime: playChime,
};

const view = pageView();
document.documentElement.dataset.view = view;
// Only the main window signs in and reads projects; the screenshot windows never touch the
// hosted session, so they must not start refreshing it.
if (view === 'main') authClient();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ServicesProvider services={services}>
      <App view={view} />
    </ServicesProvider>
  </StrictMode>,
);
