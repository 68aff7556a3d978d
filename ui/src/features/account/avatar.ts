// Avatar files: the accepted kinds, the size limit and the object path in the "avatars" bucket.

export const AVATAR_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp"] as const;
export const AVATAR_ACCEPT = AVATAR_TYPES.join(",");
export const MAX_AVATAR_BYTES = 1_048_576;

export const INVALID_AVATAR_TYPE = "Invalid file type. Please use JPEG, PNG, GIF, or WebP.";
export const AVATAR_TOO_LARGE = "File too large. Maximum size is 1MB.";

/** The refusal for a file, or null when it may be uploaded. */
export function checkAvatarFile(file: { type: string; size: number }): string | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(file.type)) return INVALID_AVATAR_TYPE;
  if (file.size > MAX_AVATAR_BYTES) return AVATAR_TOO_LARGE;
  return null;
}

/** "<user>/avatar-<ms>.<ext>": the extension after the name's last ".", lower-cased, "jpg" when empty. */
export function avatarObjectPath(userId: string, fileName: string, nowMs: number): string {
  const extension = fileName.slice(fileName.lastIndexOf(".") + 1).toLowerCase() || "jpg";
  return `${userId}/avatar-${nowMs}.${extension}`;
}
