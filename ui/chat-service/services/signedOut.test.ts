import { describe, expect, it } from 'vitest'
import { KitChatService, KitConversationService, KitFriendService, KitGroupService, KitUserService } from '../index'

describe('services while signed out', () => {
  it.each([
    ['getConversationList', () => KitConversationService.getConversationList()],
    ['sendTextMessage', () => KitChatService.sendTextMessage({ to: 'bob', conversationType: 'C2C', payload: { text: 'x' } })],
    ['getGroupProfile', () => KitGroupService.getGroupProfile({ groupID: 'g' })],
    ['getFriendList', () => KitFriendService.getFriendList()],
    ['uploadAvatarImage', () => KitUserService.uploadAvatarImage(new Blob(['picture'], { type: 'image/png' }))],
  ])('%s rejects with a code and a message', async (_name, call) => {
    const err = await call().catch((e: unknown) => e)
    expect(err).toMatchObject({ code: expect.any(Number), message: expect.any(String) })
    expect((err as { code: number }).code).not.toBe(0)
  })
})
