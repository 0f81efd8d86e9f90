import { describe, expect, it } from 'vitest'
import { TYPES } from '@/chat-service'
import { encryptMessage } from '@/chat/crypto'
import type { ConversationLike } from '../shared/model'
import { conversationAbstract, mentionLabel, showsDraftLabel } from './conversationAbstract'

const group = (patch: Partial<ConversationLike>): ConversationLike => ({
  conversationID: 'GROUPg1',
  type: TYPES.CONV_GROUP,
  groupProfile: { groupID: 'g1', name: '项目组' },
  ...patch,
})
const c2c = (patch: Partial<ConversationLike>): ConversationLike => ({
  conversationID: 'C2Cbob',
  type: TYPES.CONV_C2C,
  userProfile: { userID: 'bob', nick: 'Bob' },
  ...patch,
})
const text = (from: string, plain: string, extra = {}) => ({
  lastTime: 1,
  fromAccount: from,
  type: TYPES.MSG_TEXT,
  payload: { text: encryptMessage(plain) },
  messageForShow: encryptMessage(plain),
  ...extra,
})
const ctx = { myUserID: 'me', myOtherUserID: 'vs_me', isCurrent: false, remarkOf: (id: string) => (id === 'ann' ? '安妮' : undefined) }

describe('conversationAbstract', () => {
  it.each([
    ['own group text shows 我: and decrypted text', group({ lastMessage: text('me', 'hello team') }), '我:hello team'],
    ['the own shadow\'s text in a VIP group shows 我: too', group({ lastMessage: text('vs_me', 'as shadow') }), '我:as shadow'],
    ['another shadow without a nickname shows its ID without the prefix', group({ lastMessage: text('vs_0a1b2c3d4e5f6071', 'hey all') }), '0a1b2c3d4e5f6071:hey all'],
    ['group sender by remark first', group({ lastMessage: text('ann', 'see you', { nick: 'Ann' }) }), '安妮:see you'],
    ['group sender by name card then nick', group({ lastMessage: text('zed', 'ok fine', { nick: 'Z', nameCard: '老张' }) }), '老张:ok fine'],
    ['one-to-one text has no sender', c2c({ lastMessage: text('bob', 'hi there friend') }), 'hi there friend'],
    ['emoji codes become names', c2c({ lastMessage: { type: TYPES.MSG_TEXT, payload: { text: '[KitEmoji_Smile]好' }, lastTime: 1 } }), '[微笑]好'],
    [
      'muted-with-notify count prefix shows 99+',
      c2c({ unreadCount: 120, messageRemindType: TYPES.MSG_REMIND_ACPT_NOT_NOTE, lastMessage: text('bob', 'ping me later') }),
      '[99+条]ping me later',
    ],
    ['display text of an image is translated', c2c({ lastMessage: { type: TYPES.MSG_IMAGE, messageForShow: '[Image]', lastTime: 1 } }), '[图片]'],
    ['chat history label', c2c({ lastMessage: { type: TYPES.MSG_MERGER, messageForShow: '[Chat History]', lastTime: 1 } }), '[聊天记录]'],
    ['revoked', c2c({ lastMessage: { ...text('bob', 'gone now'), isRevoked: true } }), '撤回了一条消息'],
    ['removed from group', group({ operationType: 4, lastMessage: text('ann', 'x') }), '您已被群管理员移出群聊'],
    ['group dismissed', group({ operationType: 5 }), '该群聊已被解散'],
    ['quit group', group({ operationType: 8 }), '您已退出该群聊'],
    [
      'group tip alone, without sender',
      group({ lastMessage: { type: TYPES.MSG_GRP_TIP, fromAccount: 'ann', payload: { operationType: 1, memberList: [{ userID: 'u1', nick: 'Uma' }] }, lastTime: 1 } }),
      'Uma 加入群组',
    ],
    ['draft wins when not current', c2c({ draftText: JSON.stringify({ html: '<p>x</p>', abstract: '写到一半' }), lastMessage: text('bob', 'later text') }), '写到一半'],
    ['undecryptable text is shown unchanged', c2c({ lastMessage: { type: TYPES.MSG_TEXT, payload: { text: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldY' }, lastTime: 1 } }), 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldY'],
  ])('%s', (_name, conversation, expected) => {
    expect(conversationAbstract(conversation, ctx)).toBe(expected)
  })

  it('the current conversation shows no draft label and its real abstract', () => {
    const conversation = c2c({ draftText: JSON.stringify({ html: '<p>x</p>', abstract: 'd' }), lastMessage: text('bob', 'real one') })
    expect(showsDraftLabel(conversation, true)).toBe(false)
    expect(showsDraftLabel(conversation, false)).toBe(true)
    expect(conversationAbstract(conversation, { ...ctx, isCurrent: true })).toBe('real one')
  })
})

describe('mentionLabel', () => {
  it.each([
    [1, '[有人@我]'],
    [2, '[@所有人]'],
    [3, '[@所有人][有人@我]'],
  ])('type %s', (kind, expected) => {
    expect(mentionLabel(group({ unreadCount: 2, groupAtInfoList: [{ atTypeArray: [1] }, { atTypeArray: [kind] }] }))).toBe(expected)
  })
  it('is empty once the mentions are read', () => {
    expect(mentionLabel(group({ unreadCount: 0, groupAtInfoList: [{ atTypeArray: [1] }] }))).toBe('')
  })
})
