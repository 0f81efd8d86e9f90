import { defineConfig } from 'vitest/config'
import { loadEnv } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

const uiFolder = fileURLToPath(new URL('./', import.meta.url))

// Values only the interface tests run with; no build ever sees them.
const TEST_MESSAGE_SECRET = {
  VITE_MESSAGE_KEY: 'test-message-key-0123456789abcdef012345',
  VITE_MESSAGE_IV: 'test-message-iv',
}

// Without a key and IV every message would be sealed with an all-zero key that anyone can undo,
// and the clients of different builds could not read each other. That must stop the build, not
// show up later as unreadable or unprotected messages.
function requireMessageSecret(mode: string): void {
  const env = loadEnv(mode, uiFolder, 'VITE_MESSAGE_')
  const missing = ['VITE_MESSAGE_KEY', 'VITE_MESSAGE_IV'].filter((name) => !(env[name] ?? '').trim())
  if (missing.length > 0) {
    throw new Error(
      `${missing.join(' and ')} missing: the interface cannot be built without the message key and IV. ` +
        'Run scripts/ui-settings.sh to create ui/.env.local with development values, or set them in the ' +
        'environment or ui/.env.local for a deployment (README.md, "Configuration").',
    )
  }
}

// Relative base: the same build is served by the desktop shell's private scheme and by
// morvalen-server over HTTP, each from its own root.
export default defineConfig(({ mode }) => {
  if (mode !== 'test') requireMessageSecret(mode)
  return {
    base: './',
    plugins: [vue()],
    resolve: {
      alias: { '@': uiFolder },
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      assetsInlineLimit: 0,
      chunkSizeWarningLimit: 2048,
    },
    test: {
      environment: 'happy-dom',
      include: ['**/*.test.ts'],
      exclude: ['node_modules/**', 'dist/**'],
      env: TEST_MESSAGE_SECRET,
    },
  }
})
