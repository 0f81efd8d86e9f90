import { describe, expect, it } from 'vitest'
import { editorAbstract, editorToItems, isEmptyEditorHtml, type EditorNode } from './editorItems'

const p = (...content: EditorNode[]): EditorNode => ({ type: 'paragraph', content })
const txt = (text: string): EditorNode => ({ type: 'text', text })
const emoji = (code: string): EditorNode => ({ type: 'emoji', attrs: { code } })
const mention = (id: string, label: string): EditorNode => ({ type: 'mention', attrs: { id, label } })
const inline = (fileId: string, kind: 'image' | 'file'): EditorNode => ({ type: 'inlineFile', attrs: { fileId, kind } })
const doc = (...content: EditorNode[]): EditorNode => ({ type: 'doc', content })

const files = new Map<string, File>([
  ['img', new File(['x'], 'a.png', { type: 'image/png' })],
  ['vid', new File(['x'], 'b.mp4', { type: 'video/mp4' })],
  ['pdf', new File(['x'], 'c.pdf', { type: 'application/pdf' })],
])

const summary = (d: EditorNode) =>
  editorToItems(d, files).map((i) => (i.kind === 'text' ? { text: i.text, at: i.atUserList } : `${i.kind}:${i.file.name}`))

describe('editorToItems', () => {
  it.each([
    ['plain text', doc(p(txt('hello'))), [{ text: 'hello', at: [] }]],
    ['Ctrl+Enter paragraph then text keeps one line feed', doc(p(txt('a')), p(txt('b'))), [{ text: 'a\nb', at: [] }]],
    ['a trailing empty line is not sent', doc(p(txt('a')), p()), [{ text: 'a', at: [] }]],
    ['hard break', doc(p(txt('a'), { type: 'hardBreak' }, txt('b'))), [{ text: 'a\nb', at: [] }]],
    ['emoji codes are sent as Chinese names', doc(p(txt('hi'), emoji('[KitEmoji_Smile]'))), [{ text: 'hi[微笑]', at: [] }]],
    ['text, image, text become three items', doc(p(txt('before'), inline('img', 'image'), txt('after'))), [{ text: 'before', at: [] }, 'image:a.png', { text: 'after', at: [] }]],
    ['video and other files by MIME type', doc(p(inline('vid', 'file'), inline('pdf', 'file'))), ['video:b.mp4', 'file:c.pdf']],
    [
      'mentions of all and of a member in one item',
      doc(p(mention('@ALL', '所有人'), mention('bob', 'Bob'), txt('look'))),
      [{ text: '@所有人 @Bob look', at: ['@ALL', 'bob'] }],
    ],
    ['empty document yields nothing to send', doc(p()), []],
    ['a file whose object is gone is skipped', doc(p(inline('missing', 'image'))), []],
  ])('%s', (_name, d, expected) => {
    expect(summary(d)).toEqual(expected)
  })
})

it('summarises a draft on one line', () => {
  expect(editorAbstract(doc(p(txt('hi '), emoji('[KitEmoji_Like]')), p(inline('img', 'image'))))).toBe('hi [赞] [图片]')
})

it.each([
  ['', true],
  ['<p></p>', true],
  ['<p class="is-empty is-editor-empty"></p>', true],
  ['<p>x</p>', false],
])('empty editor html %s', (html, expected) => expect(isEmptyEditorHtml(html)).toBe(expected))
