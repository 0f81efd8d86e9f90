// Turns the composer's document into the messages to send, in document order.
import { t } from '@/i18n'
import { emojiCodesToNames } from '../shared/emoji'

export interface EditorNode {
  type: string
  text?: string
  attrs?: Record<string, unknown>
  content?: EditorNode[]
}

export type SendItem =
  | { kind: 'text'; text: string; atUserList: string[] }
  | { kind: 'image' | 'video' | 'file'; file: File }

/** Node names of the composer's own inline nodes. */
export const NODE = {
  emoji: 'emoji',
  mention: 'mention',
  inlineFile: 'inlineFile',
} as const

export function editorToItems(doc: EditorNode, files: ReadonlyMap<string, File>): SendItem[] {
  const items: SendItem[] = []
  let current: Extract<SendItem, { kind: 'text' }> | null = null
  const text = () => {
    if (!current) {
      current = { kind: 'text', text: '', atUserList: [] }
      items.push(current)
    }
    return current
  }

  const visit = (node: EditorNode) => {
    switch (node.type) {
      case 'text':
        text().text += node.text ?? ''
        return
      case NODE.emoji:
        text().text += String(node.attrs?.code ?? '')
        return
      case 'hardBreak':
        text().text += '\n'
        return
      case NODE.mention: {
        const item = text()
        item.text += `@${String(node.attrs?.label ?? node.attrs?.id ?? '')} `
        const id = String(node.attrs?.id ?? '')
        if (id && !item.atUserList.includes(id)) item.atUserList.push(id)
        return
      }
      case NODE.inlineFile: {
        const file = files.get(String(node.attrs?.fileId ?? ''))
        if (!file) return
        const kind = node.attrs?.kind === 'image' ? 'image' : file.type.includes('video') ? 'video' : 'file'
        items.push({ kind, file })
        current = null
        return
      }
      default:
        node.content?.forEach(visit)
    }
  }

  const blocks = doc.content ?? []
  blocks.forEach((block, index) => {
    if (index > 0) text().text += '\n'
    visit(block)
  })

  const lastText = [...items].reverse().find((i) => i.kind === 'text')
  if (lastText && lastText.kind === 'text' && lastText.text.endsWith('\n')) {
    lastText.text = lastText.text.slice(0, -1)
  }
  return items.map((item) =>
    item.kind === 'text' ? { ...item, text: emojiCodesToNames(item.text) } : item,
  )
}

/** Whether the editor holds nothing worth keeping as a draft. */
export function isEmptyEditorHtml(html: string): boolean {
  return !html || html === '<p></p>' || html.includes('is-empty')
}

/** One-line plain summary of the document for a draft. */
export function editorAbstract(doc: EditorNode): string {
  const parts: string[] = []
  const visit = (node: EditorNode) => {
    if (node.type === 'text') parts.push(node.text ?? '')
    else if (node.type === NODE.emoji) parts.push(emojiCodesToNames(String(node.attrs?.code ?? '')))
    else if (node.type === NODE.mention) parts.push(`@${String(node.attrs?.label ?? '')} `)
    else if (node.type === NODE.inlineFile) parts.push(t(node.attrs?.kind === 'image' ? 'KitChat.labelImage' : 'KitChat.labelFile'))
    else node.content?.forEach(visit)
  }
  ;(doc.content ?? []).forEach((b, i) => {
    if (i > 0) parts.push(' ')
    visit(b)
  })
  return parts.join('').trim()
}
