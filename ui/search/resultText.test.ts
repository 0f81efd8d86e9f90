import { describe, expect, it } from 'vitest'
import { encryptMessage } from '@/chat/crypto'
import { fileKindOf } from './fileKind'
import { resultAbstract, searchableText } from './resultText'

describe('result texts', () => {
  it.each<[string, string, object, string, string]>([
    ['an encrypted text reads decrypted', 'text', { text: encryptMessage('lunch at one') }, 'lunch at one', 'lunch at one'],
    ['a plain text stays', 'text', { text: 'plain words' }, 'plain words', 'plain words'],
    ['a file by its name', 'file', { fileName: 'plan.pdf', fileUrl: 'http://h/x.pdf' }, 'plan.pdf', '[文件] plan.pdf'],
    ['a location by its description', 'location', { description: '北京站' }, '北京站', '[位置消息] 北京站'],
    ['a picture has no text', 'image', { imageInfoArray: [] }, '', '[图片]'],
    ['a video has no text', 'video', {}, '', '[视频]'],
    ['a voice message has no text', 'audio', {}, '', '[语音]'],
    ['custom data is searched, its description shown', 'custom', { data: '{"k":1}', description: 'card', extension: '' }, '{"k":1}\ncard', '[自定义消息] card'],
    [
      'merged lines are decrypted',
      'merged',
      { title: 'history', abstractList: [`amy: ${encryptMessage('secret soup')}`, 'bob: [图片]'] },
      'history\namy: secret soup\nbob: [图片]',
      '[合并消息] history amy: secret soup bob: [图片]',
    ],
  ])('%s', (_name, type, payload, searchable, abstract) => {
    expect(searchableText({ type, payload } as never)).toBe(searchable)
    expect(resultAbstract({ type, payload } as never)).toBe(abstract)
  })

  it.each([
    ['http://host/media/ab12.pdf', 'pdf'],
    ['http://host/media/ab12.DOCX?download=1', 'word'],
    ['report.xlsx', 'sheet'],
    ['http://host/archive.tar.gz', 'zip'],
    ['http://host/clip.mp4#t=1', 'video'],
    ['notes.txt', 'text'],
    ['http://host.example/no-extension', 'unknown'],
    ['', 'unknown'],
  ])('the file %j is of kind %s', (url, kind) => {
    expect(fileKindOf(url).kind).toBe(kind)
  })
})
