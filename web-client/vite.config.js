import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { VitePWA } from 'vite-plugin-pwa';

export default defineConfig({
  plugins: [
    react(),
    // The worker is generated but not yet registered by the page.
    VitePWA({
      injectRegister: false,
      manifest: {
        name: 'VE Zirezuzira',
        short_name: 'VEZirezuzira',
        description: 'Discover, control and monitor VELTANO devices on your network',
        theme_color: '#0c0e14',
        background_color: '#0c0e14',
        icons: [
          { src: '/icon-192.png', sizes: '192x192', type: 'image/png' },
          { src: '/icon-512.png', sizes: '512x512', type: 'image/png' },
        ],
      },
      workbox: {
        globPatterns: ['**/*.{html,js,css,png,webmanifest}'],
      },
    }),
  ],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
  },
});
