// Names and avatars of the conversations that results belong to: from the conversation list, or
// fetched once for a conversation that is not in it (an old chat the list no longer holds).
import { reactive } from 'vue'
import { KitConversationService, KitStore, TYPES, type ConversationModel } from '@/chat-service'

interface ConversationLook {
  name: string
  avatar: string
  group: boolean
}

const fetched = reactive(new Map<string, ConversationLook>())
const pending = new Set<string>()

function lookOf(model: ConversationModel): ConversationLook {
  return { name: model.getShowName(), avatar: model.getAvatar(), group: model.type === TYPES.CONV_GROUP }
}

export function conversationLook(conversationID: string): ConversationLook {
  const model = KitStore.getConversationModel(conversationID)
  if (model) return lookOf(model)
  const known = fetched.get(conversationID)
  if (known) return known
  if (!pending.has(conversationID)) {
    pending.add(conversationID)
    KitConversationService.getConversationProfile(conversationID)
      .then(({ data }) => fetched.set(conversationID, lookOf(data.conversation)))
      .catch((error) => console.warn('Search: conversation profile:', error))
      .finally(() => pending.delete(conversationID))
  }
  const group = conversationID.startsWith(TYPES.CONV_GROUP)
  return { name: conversationID.slice(group ? TYPES.CONV_GROUP.length : TYPES.CONV_C2C.length), avatar: '', group }
}
