// The choices the profile screens offer, with the chat service's values and their labels.
import {
  ALLOW_TYPE_ALLOW_ANY,
  ALLOW_TYPE_DENY_ANY,
  ALLOW_TYPE_NEED_CONFIRM,
  GENDER_FEMALE,
  GENDER_MALE,
  GENDER_UNKNOWN,
} from '@/chat-service'

export interface Choice<V extends string | boolean = string> {
  value: V
  /** Language pack key of the label. */
  label: string
}

export const GENDER_CHOICES: readonly Choice[] = [
  { value: GENDER_MALE, label: 'Profile.genderMale' },
  { value: GENDER_FEMALE, label: 'Profile.genderFemale' },
  { value: GENDER_UNKNOWN, label: 'Profile.genderUnknown' },
]

export const ALLOW_TYPE_CHOICES: readonly Choice[] = [
  { value: ALLOW_TYPE_ALLOW_ANY, label: 'Profile.allowAny' },
  { value: ALLOW_TYPE_NEED_CONFIRM, label: 'Profile.needConfirm' },
  { value: ALLOW_TYPE_DENY_ANY, label: 'Profile.denyAny' },
]

export const SEARCHABLE_CHOICES: readonly Choice<boolean>[] = [
  { value: true, label: 'Profile.searchableOpen' },
  { value: false, label: 'Profile.searchableClose' },
]
