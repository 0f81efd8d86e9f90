// Text with emoji codes and names drawn as emoji pictures. Text is rendered as text nodes only.
// A function component: it is drawn in every message row and keeps no state, so it carries no
// component instance (and no reactive props) for the garbage collector to trace.
import { h, type FunctionalComponent } from 'vue'
import { emojiUrl, splitEmojiText } from './emoji'

const EmojiText: FunctionalComponent<{ text: string; size?: number }> = (props) => {
  const size = `${props.size ?? 20}px`
  return h(
    'span',
    { class: 'emoji-text' },
    splitEmojiText(props.text).map((piece) =>
      piece.kind === 'emoji'
        ? h('img', {
            class: 'emoji-text__emoji',
            src: emojiUrl(piece.emoji),
            alt: piece.emoji.name,
            title: piece.emoji.name,
            style: { width: size, height: size },
            draggable: 'false',
          })
        : piece.text,
    ),
  )
}
EmojiText.props = { text: { type: String, required: true }, size: Number }

export default EmojiText
