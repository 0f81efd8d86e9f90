/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  readonly VITE_API_MAIN_URL?: string
  readonly VITE_API_CN_URL?: string
  readonly VITE_CHAT_URL?: string
  readonly VITE_CHAT_APP_ID?: string
  readonly VITE_UPDATE_CONFIG_URL?: string
  readonly VITE_EMOJI_BASE_URL?: string
  readonly VITE_MAP_BASE_URL?: string
  readonly VITE_MAP_KEY?: string
  readonly VITE_MESSAGE_KEY?: string
  readonly VITE_MESSAGE_IV?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
