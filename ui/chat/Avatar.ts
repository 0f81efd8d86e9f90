// An avatar picture that falls back to the default image when the address is not a web URL or
// fails to load; a failing default is left alone, so a broken default cannot loop. A function
// component for the same reason as EmojiText: one is drawn in every message row.
import { h, type FunctionalComponent } from 'vue'
import defaultUser from './assets/default-user.svg'
import defaultGroup from './assets/default-group.svg'

const WEB_URL = /^https?:\/\/[^\s]+$/i

const Avatar: FunctionalComponent<{ src?: string; group?: boolean; size?: number }> = (props) => {
  const fallback = props.group ? defaultGroup : defaultUser
  const size = props.size ?? 40
  return h('img', {
    class: 'chat-avatar',
    src: props.src && WEB_URL.test(props.src) ? props.src : fallback,
    width: size,
    height: size,
    alt: '',
    loading: 'lazy',
    draggable: 'false',
    onError: (event: Event) => {
      const img = event.target as HTMLImageElement
      if (img.getAttribute('src') !== fallback) img.src = fallback
    },
  })
}
Avatar.props = { src: String, group: Boolean, size: Number }

export default Avatar
