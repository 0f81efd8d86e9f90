import { describe, expect, it } from 'vitest'
import { EMOJI_LIST, splitEmojiText } from './emoji'

describe('emoji set', () => {
  it('has 62 emoji with codes, names and indexed files', () => {
    expect(EMOJI_LIST).toHaveLength(62)
    expect(EMOJI_LIST[6]).toMatchObject({ code: '[KitEmoji_Smile]', name: '[微笑]', file: 'emoji_6@2x.png' })
    expect(EMOJI_LIST[61]).toMatchObject({ code: '[KitEmoji_Like]', name: '[赞]' })
  })
  it('splits text at codes and at Chinese or English names, leaving unknown brackets', () => {
    const pieces = splitEmojiText('a[KitEmoji_Smile]b[微笑][Like][不存在]')
    expect(pieces.map((p) => (p.kind === 'emoji' ? `<${p.emoji.index}>` : p.text))).toEqual(['a', '<6>', 'b', '<6>', '<61>', '[不存在]'])
  })
})
