import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './connection/frontendLogger.js';
import './styles/index.css';
import { startServiceWorkers } from './connection/serviceWorkers.js';
import { App } from './components/App.jsx';

// The register module (and the worker library it loads) is fetched only when a browser uses it.
startServiceWorkers({ loadRegisterModule: () => import('virtual:pwa-register') });

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
