// The identity module: the account's real and shadow chat identities and the switch between
// them, the VIP group list, the links between identities and the real user's own profile.
export * from './chatIdentity'
export * from './vipGroupList'
export * from './identityLinks'
export * from './realUserProfile'
export { readCustomField, readCustomFieldAnyForm } from './customFields'
