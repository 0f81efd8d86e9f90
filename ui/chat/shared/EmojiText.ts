// Text with emoji codes and names drawn as emoji pictures. Text is only ever set as text nodes.
// The drawing is a directive, so the rows of a long message list can use it on a plain element
// without a component per text; the component is for everywhere else.
import { h, withDirectives, type FunctionalComponent, type ObjectDirective } from 'vue'
import { emojiUrl, splitEmojiText } from './emoji'

export type EmojiTextValue = string | { text: string; size?: number }

const textOf = (value: EmojiTextValue) => (typeof value === 'string' ? value : value.text)
const sizeOf = (value: EmojiTextValue) => (typeof value === 'string' ? 20 : (value.size ?? 20))

function draw(el: HTMLElement, value: EmojiTextValue): void {
  const pieces = splitEmojiText(textOf(value))
  if (pieces.every((piece) => piece.kind === 'text')) {
    el.textContent = textOf(value)
    return
  }
  const size = `${sizeOf(value)}px`
  el.replaceChildren(
    ...pieces.map((piece) => {
      if (piece.kind === 'text') return document.createTextNode(piece.text)
      const img = document.createElement('img')
      img.className = 'emoji-text__emoji'
      img.src = emojiUrl(piece.emoji)
      img.alt = piece.emoji.name
      img.title = piece.emoji.name
      img.style.width = size
      img.style.height = size
      img.draggable = false
      return img
    }),
  )
}

/** `v-emoji-text="text"` or `v-emoji-text="{ text, size }"` on an element with no other content. */
export const vEmojiText: ObjectDirective<HTMLElement, EmojiTextValue> = {
  mounted: (el, { value }) => draw(el, value),
  updated: (el, { value, oldValue }) => {
    if (oldValue == null || textOf(value) !== textOf(oldValue) || sizeOf(value) !== sizeOf(oldValue)) draw(el, value)
  },
}

const EmojiText: FunctionalComponent<{ text: string; size?: number }> = (props) =>
  withDirectives(h('span', { class: 'emoji-text' }), [[vEmojiText, { text: props.text, size: props.size }]])
EmojiText.props = { text: { type: String, required: true }, size: Number }

export default EmojiText
