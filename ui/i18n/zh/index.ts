import type { LanguagePack } from '../index'

// Namespace files register themselves here: import.meta.glob keeps this list from becoming a
// shared file that every feature edits.
const modules = import.meta.glob<{ default: LanguagePack }>('./*.ts', { eager: true })

export const zh: LanguagePack = Object.assign(
  {},
  ...Object.entries(modules)
    .filter(([path]) => !path.endsWith('/index.ts'))
    .map(([, mod]) => mod.default),
)
