import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './connection/frontendLogger.js';
import './styles/index.css';
import { App } from './components/App.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
