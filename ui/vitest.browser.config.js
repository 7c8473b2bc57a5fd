import { defineConfig } from 'vitest/config'

// Browser specs drive the built dist/ in headless Chromium; one file at a time
// keeps the machine's Chromium count down.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/browser/**/*.spec.js'],
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
})
