// An avatar picture that falls back to the default image when the address is not a web URL or
// fails to load; a failing default is left alone, so a broken default cannot loop. The message
// rows draw the same picture inline (one per row) with `avatarSource` and `avatarFallback`.
import { h, type FunctionalComponent } from 'vue'
// The default pictures are PNG renderings (120 px, three times the row size) of the SVG drawings
// beside them: a long message history shows one per row, and the browser paints a vector picture
// again for every row in every frame, where a bitmap is decoded once and copied.
import defaultUser from './assets/default-user.png'
import defaultGroup from './assets/default-group.png'

const WEB_URL = /^https?:\/\/[^\s]+$/i

/** The address to show for `src`: itself when it is a web URL, otherwise the default picture. */
export function avatarSource(src: string | undefined, group = false): string {
  return src && WEB_URL.test(src) ? src : group ? defaultGroup : defaultUser
}

function fallbackTo(fallback: string) {
  return (event: Event) => {
    const img = event.target as HTMLImageElement
    if (img.getAttribute('src') !== fallback) img.src = fallback
  }
}
const userFallback = fallbackTo(defaultUser)
const groupFallback = fallbackTo(defaultGroup)

/** The `error` handler that swaps a failing picture for the default one. */
export function avatarFallback(group = false): (event: Event) => void {
  return group ? groupFallback : userFallback
}

const Avatar: FunctionalComponent<{ src?: string; group?: boolean; size?: number }> = (props) => {
  const size = props.size ?? 40
  return h('img', {
    class: 'chat-avatar',
    src: avatarSource(props.src, props.group),
    width: size,
    height: size,
    alt: '',
    loading: 'lazy',
    draggable: 'false',
    onError: avatarFallback(props.group),
  })
}
Avatar.props = { src: String, group: Boolean, size: Number }

export default Avatar
