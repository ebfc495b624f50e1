import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  base: '/static/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1200,
    // the avatars must stay files of their own: the shared text list shows them by URL
    assetsInlineLimit: (file) => (file.endsWith('.jpg') ? false : undefined),
  },
})
