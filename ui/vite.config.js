import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The shell embeds dist/ as a fixed table of files: one HTML page, one script
// module, one style sheet and the logo. Everything below keeps it that way.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Inlined assets would turn into data: URLs inside the CSS/JS; keep the
    // logo a file of its own and everything else out of inline form.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The preload polyfill is dead weight with a single chunk.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
})
