// The composer's rich-text editor, wrapped whole: TipTap with its extensions, the @-mention list,
// emoji and files placed inline (pasted or dropped), and reading the document back as the
// messages to send or as a draft. The editor lives as long as the calling component.
import { onScopeDispose, ref, shallowRef } from 'vue'
import { Editor } from '@tiptap/vue-3'
import { Extension } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import Mention from '@tiptap/extension-mention'
import type { SuggestionKeyDownProps, SuggestionProps } from '@tiptap/suggestion'
import { findEmoji } from '../shared/emoji'
import { NODE, editorAbstract, editorToItems, type EditorNode, type SendItem } from './editorItems'
import { EmojiNode, InlineFileNode } from './editorNodes'
import { fileCardDataUrl } from './fileCard'

export interface MentionCandidate {
  id: string
  label: string
  avatar?: string
}

export interface MentionList {
  items: MentionCandidate[]
  left: number
  bottom: number
  command: (item: { id: string; label: string }) => void
}

export interface ComposerEditorOptions {
  /** Whether "@" opens the mention list: only in groups. */
  mentionsAllowed(): boolean
  mentionCandidates(query: string): MentionCandidate[]
  /** The element the mention list is placed against. */
  host(): HTMLElement | null
  /** Enter pressed while no mention list is open. */
  onEnter(): void
}

/** Plain text with its line breaks kept and emoji codes shown as emoji pictures. */
function textToNodes(text: string): EditorNode[] {
  const paragraphs = text.replace(/\r\n?/g, '\n').split('\n')
  return paragraphs.map((line) => {
    const content: EditorNode[] = []
    let last = 0
    for (const match of line.matchAll(/\[[^[\]]+\]/g)) {
      const emoji = findEmoji(match[0])
      if (!emoji) continue
      if ((match.index ?? 0) > last) content.push({ type: 'text', text: line.slice(last, match.index) })
      content.push({ type: NODE.emoji, attrs: { code: emoji.code } })
      last = (match.index ?? 0) + match[0].length
    }
    if (last < line.length) content.push({ type: 'text', text: line.slice(last) })
    return { type: 'paragraph', content }
  })
}

export function useComposerEditor(options: ComposerEditorOptions) {
  // The inline files of the document, by the id their node carries.
  const files = new Map<string, File>()
  let fileSeq = 0

  // ---- mentions
  const mention = shallowRef<MentionList | null>(null)
  const mentionIndex = ref(0)
  function placeMention(p: SuggestionProps) {
    const rect = p.clientRect?.()
    const host = options.host()?.getBoundingClientRect()
    mentionIndex.value = 0
    mention.value = {
      items: p.items as MentionCandidate[],
      left: rect && host ? rect.left - host.left : 0,
      bottom: rect && host ? host.bottom - rect.top + 4 : 0,
      command: p.command as MentionList['command'],
    }
  }
  function chooseMention(i: number) {
    const item = mention.value?.items[i]
    if (item) mention.value?.command({ id: item.id, label: item.label })
  }
  function closeMentions() {
    mention.value = null
  }

  const SendKeys = Extension.create({
    name: 'sendKeys',
    addKeyboardShortcuts() {
      return {
        Enter: () => {
          if (mention.value) return false
          options.onEnter()
          return true
        },
        'Mod-Enter': ({ editor }) => editor.commands.splitBlock(),
      }
    },
  })

  const editor = new Editor({
    extensions: [
      StarterKit.configure({
        heading: false,
        blockquote: false,
        bulletList: false,
        orderedList: false,
        listItem: false,
        listKeymap: false,
        codeBlock: false,
        code: false,
        horizontalRule: false,
        bold: false,
        italic: false,
        strike: false,
        underline: false,
        link: false,
      }),
      EmojiNode,
      InlineFileNode,
      SendKeys,
      Mention.configure({
        HTMLAttributes: { class: 'composer-mention' },
        renderText: ({ node }) => `@${node.attrs.label ?? node.attrs.id}`,
        // data-type, data-id and data-label let a restored draft parse the mention back.
        renderHTML: ({ node }) => [
          'span',
          { class: 'composer-mention', 'data-type': 'mention', 'data-id': node.attrs.id, 'data-label': node.attrs.label },
          `@${node.attrs.label ?? node.attrs.id}`,
        ],
        suggestion: {
          char: '@',
          allow: () => options.mentionsAllowed(),
          items: ({ query }) => options.mentionCandidates(query),
          render: () => ({
            onStart: placeMention,
            onUpdate: placeMention,
            onKeyDown: ({ event }: SuggestionKeyDownProps) => {
              const state = mention.value
              if (!state) return false
              const n = state.items.length
              if (event.key === 'ArrowDown') mentionIndex.value = (mentionIndex.value + 1) % n
              else if (event.key === 'ArrowUp') mentionIndex.value = (mentionIndex.value - 1 + n) % n
              else if (event.key === 'Enter') chooseMention(mentionIndex.value)
              else if (event.key === 'Escape') closeMentions()
              else return false
              return true
            },
            onExit: closeMentions,
          }),
        },
      }),
    ],
    editorProps: {
      attributes: { class: 'composer-editor', 'data-testid': 'composer-editor' },
      handlePaste: (_v, event) => {
        const data = event.clipboardData
        if (!data) return false
        const pasted = Array.from(data.files ?? [])
        if (pasted.length) {
          insertFiles(pasted)
          return true
        }
        const text = data.getData('text/plain')
        if (!text) return false
        insertPlainText(text)
        return true
      },
      handleDrop: (v, event) => {
        const dropped = Array.from((event as DragEvent).dataTransfer?.files ?? [])
        if (!dropped.length) return false
        const pos = v.posAtCoords({ left: event.clientX, top: event.clientY })?.pos
        if (pos !== undefined) editor.commands.setTextSelection(pos)
        insertFiles(dropped)
        return true
      },
    },
  })
  const isEmpty = ref(true)
  editor.on('update', () => (isEmpty.value = editor.isEmpty))
  // After the component's own unmount hooks, which still read the document for its draft.
  onScopeDispose(() => editor.destroy())

  function insertFiles(list: File[]) {
    for (const file of list) {
      const fileId = `f${++fileSeq}`
      files.set(fileId, file)
      const image = file.type.includes('image')
      editor
        .chain()
        .focus()
        .insertContent({
          type: NODE.inlineFile,
          attrs: { fileId, kind: image ? 'image' : 'file', name: file.name, src: image ? URL.createObjectURL(file) : fileCardDataUrl(file) },
        })
        .run()
    }
  }
  function insertPlainText(text: string) {
    const nodes = textToNodes(text)
    if (nodes.length === 1) editor.chain().focus().insertContent(nodes[0]!.content ?? []).run()
    else editor.chain().focus().insertContent(nodes).run()
  }

  return {
    editor,
    isEmpty,
    mention,
    mentionIndex,
    chooseMention,
    closeMentions,
    /** The document as the messages to send, in order. */
    items: (): SendItem[] => editorToItems(editor.getJSON() as EditorNode, files),
    /** The document for a draft: its HTML (none when empty) and its one-line summary. */
    draft: () => ({
      empty: editor.isEmpty,
      html: editor.isEmpty ? '' : editor.getHTML(),
      abstract: editorAbstract(editor.getJSON() as EditorNode),
    }),
    restoreDraft(html: string) {
      if (html) editor.commands.setContent(html)
      isEmpty.value = editor.isEmpty
    },
    clear() {
      editor.commands.clearContent(true)
      files.clear()
      isEmpty.value = true
    },
    insertEmoji(code: string) {
      editor.chain().focus().insertContent({ type: NODE.emoji, attrs: { code } }).run()
    },
    /** Replaces the document by a text (a revoked message taken back for editing). */
    setText(text: string) {
      editor.commands.setContent({ type: 'doc', content: textToNodes(text) })
      isEmpty.value = editor.isEmpty
      editor.commands.focus('end')
    },
    focus() {
      editor.commands.focus('end')
    },
  }
}
