// The composer's own inline nodes: emoji pictures whose text is their code, and files (pasted,
// dropped) that are sent as their own messages.
import { Node, mergeAttributes } from '@tiptap/core'
import { emojiUrl, findEmoji } from '../shared/emoji'
import { NODE } from './editorItems'

export const EmojiNode = Node.create({
  name: NODE.emoji,
  inline: true,
  group: 'inline',
  atom: true,
  selectable: false,
  addAttributes() {
    return { code: { default: '' } }
  },
  parseHTML() {
    return [{ tag: 'img[data-emoji-code]', getAttrs: (el) => ({ code: (el as HTMLElement).dataset.emojiCode }) }]
  },
  renderHTML({ node }) {
    const emoji = findEmoji(String(node.attrs.code))
    return [
      'img',
      {
        'data-emoji-code': node.attrs.code,
        src: emoji ? emojiUrl(emoji) : '',
        alt: emoji?.name ?? node.attrs.code,
        class: 'composer-emoji',
        draggable: 'false',
      },
    ]
  },
  renderText({ node }) {
    return String(node.attrs.code)
  },
})

export const InlineFileNode = Node.create({
  name: NODE.inlineFile,
  inline: true,
  group: 'inline',
  atom: true,
  draggable: true,
  addAttributes() {
    return { fileId: { default: '' }, kind: { default: 'file' }, name: { default: '' }, src: { default: '' } }
  },
  parseHTML() {
    return [
      {
        tag: 'img[data-file-id]',
        getAttrs: (el) => {
          const d = (el as HTMLElement).dataset
          return { fileId: d.fileId, kind: d.kind, name: d.name, src: (el as HTMLImageElement).getAttribute('src') }
        },
      },
    ]
  },
  renderHTML({ node }) {
    return [
      'img',
      mergeAttributes({
        'data-file-id': node.attrs.fileId,
        'data-kind': node.attrs.kind,
        'data-name': node.attrs.name,
        src: node.attrs.src,
        alt: node.attrs.name,
        title: node.attrs.name,
        class: node.attrs.kind === 'image' ? 'composer-image' : 'composer-file',
      }),
    ]
  },
})
