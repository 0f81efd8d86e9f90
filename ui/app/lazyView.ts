// Views whose code loads the first time they are shown, so a feature costs nothing (no download,
// no parsing, no memory) until the user opens it.
import { defineAsyncComponent, defineComponent, h, type Component } from 'vue'

type Loader = () => Promise<Component | { default: Component }>

/**
 * `load` runs when the view first renders. With `shown`, the view is not rendered (and so not
 * loaded) while `shown()` is false; attributes and listeners pass through to it.
 */
export function lazyView(load: Loader, shown?: () => boolean): Component {
  const view = defineAsyncComponent(load)
  if (!shown) return view
  return defineComponent({
    name: 'LazyView',
    inheritAttrs: false,
    setup(_, { attrs }) {
      return () => (shown() ? h(view, attrs) : null)
    },
  })
}
