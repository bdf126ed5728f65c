/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';

// The desktop shell serves the built files under its own URL scheme. Module scripts would be
// fetched in CORS mode, which that scheme does not answer, so the bundle is a single classic
// script (IIFE) loaded with `defer`, and nothing is requested with `crossorigin`.
function classicScripts(): Plugin {
  return {
    name: 'shiye-classic-scripts',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml(html) {
      return html
        .replace(/<script\s+src=/g, '<script src=')
        .replace(/<script type="module" crossorigin src="([^"]+)"><\/script>/g, '<script defer src="$1"></script>')
        .replace(/<link rel="stylesheet" crossorigin href="([^"]+)">/g, '<link rel="stylesheet" href="$1">');
    },
  };
}

// The development server injects its client and the component styles inline, which the
// page's content security policy forbids; the policy only goes out with the built page.
function devWithoutCsp(): Plugin {
  return {
    name: 'shiye-dev-without-csp',
    apply: 'serve',
    transformIndexHtml(html) {
      return html.replace(/\s*<meta http-equiv="Content-Security-Policy"[^>]*>/, '');
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [vue(), classicScripts(), devWithoutCsp()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: false,
    assetsInlineLimit: 0,
    // One style sheet file: split CSS would be injected by the script at run time.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        format: 'iife',
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
  },
});
