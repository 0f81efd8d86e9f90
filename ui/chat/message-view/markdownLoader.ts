// The Markdown renderer (markdown-it, highlight.js, DOMPurify) is the largest part of the message
// view and only robot answers need it: it loads with the first one shown.
import { shallowRef } from 'vue'

type Render = (text: string) => string

const renderer = shallowRef<Render | null>(null)
let loading: Promise<void> | null = null

/** The renderer once loaded, else null (and the load starts). Reactive: views re-render when it arrives. */
export function markdownRenderer(): Render | null {
  if (!renderer.value && !loading) {
    loading = import('./markdown')
      .then((module) => {
        renderer.value = module.renderMarkdown
      })
      .catch((error) => {
        loading = null
        console.error('Markdown renderer failed to load:', error)
      })
  }
  return renderer.value
}
