// Forwarding messages to other conversations: one copy of each, or one merged message per target
// that carries them all.
import { TYPES } from '../constants'
import { conversations } from '../engine/chatEngine'
import { badArgument } from '../errors'
import { c2cPeerOf, conversationTarget } from '../ids'
import type { MessageModel } from '../models'
import type { Conversation, MergedMessageEntry, MergedPayload, Message, OfflinePushInfo, TextPayload } from '../types'
import { sendSimple } from './messageSending'

export interface ForwardOptions {
  needMerge?: boolean
  /** Title of the merged message; by default "群聊的聊天记录" or "<a> 和 <b> 的聊天记录". */
  title?: string
  offlinePushInfo?: OfflinePushInfo
  params?: { needReadReceipt?: boolean }
}

/** Version of the merged message's layout. */
const MERGED_VERSION = 1
/** Characters of a text that its line in the merged message's abstract shows. */
const ABSTRACT_TEXT_LENGTH = 20
/** What stands for a message without text of its own in the abstract. */
const MERGE_ABSTRACT: Record<string, string> = {
  merged: '[聊天记录]',
  image: '[图片]',
  audio: '[音频]',
  video: '[视频]',
  custom: '[自定义消息]',
  file: '[文件]',
  face: '[动画表情]',
}

function mergedPayload(messages: Message[], title: string): MergedPayload {
  return {
    title,
    abstractList: messages.map((m) => {
      const body =
        m.type === TYPES.MSG_TEXT
          ? (m.payload as TextPayload).text.slice(0, ABSTRACT_TEXT_LENGTH)
          : (MERGE_ABSTRACT[m.type] ?? '[消息]')
      return `${m.nick || m.from}: ${body}`
    }),
    compatibleText: '请升级IMSDK到v2.10.1或更高版本查看此消息',
    messageList: messages.map(
      (m): MergedMessageEntry => ({
        ID: m.ID,
        from: m.from,
        nick: m.nick,
        avatar: m.avatar,
        time: m.time,
        type: m.type,
        payload: m.payload,
        cloudCustomData: m.cloudCustomData,
      }),
    ),
    downloadKey: '',
    version: MERGED_VERSION,
  }
}

function defaultMergedTitle(first: Message): string {
  if (first.conversationType === TYPES.CONV_GROUP) return '群聊的聊天记录'
  const peer = conversations.get(first.conversationID)?.userProfile?.nick || c2cPeerOf(first.conversationID)
  return `${first.nick || first.from} 和 ${peer} 的聊天记录`
}

export async function forwardMessages(
  conversationList: Array<Conversation | string>,
  messageList: Message[],
  options: ForwardOptions,
): Promise<MessageModel[]> {
  if (!Array.isArray(conversationList) || conversationList.length === 0) throw badArgument('no target conversation')
  if (!Array.isArray(messageList) || messageList.length === 0) throw badArgument('no message to forward')
  const sorted = [...messageList].sort((a, b) => a.time - b.time || a.sequence - b.sequence)
  const sent: MessageModel[] = []
  const needReadReceipt = options.params?.needReadReceipt
  for (const conv of conversationList) {
    const target = conversationTarget(typeof conv === 'string' ? conv : conv.conversationID)
    if (options.needMerge) {
      const title = options.title ?? defaultMergedTitle(sorted[0] as Message)
      const r = await sendSimple('merged', { ...target, payload: mergedPayload(sorted, title), needReadReceipt }, options)
      sent.push(r.data.message)
    } else {
      for (const m of sorted) {
        const r = await sendSimple(m.type, { ...target, payload: m.payload, needReadReceipt }, options)
        sent.push(r.data.message)
      }
    }
  }
  return sent
}
