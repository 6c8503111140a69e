// The shapes of the core's replies and of the shell's services. Each is a schema that a reply is
// checked against where it enters the page, and the type the page reads it as.

import * as v from 'valibot';

const text = v.string();
const optionalText = v.nullable(v.string());
const integer = v.pipe(v.number(), v.integer());

export const Settings = v.object({ newapi_base: text, model: text });
export type Settings = v.InferOutput<typeof Settings>;

export const SessionView = v.object({
  logged_in: v.boolean(),
  username: optionalText,
  display_name: optionalText,
  role: v.nullable(integer),
  email: optionalText,
});
export type SessionView = v.InferOutput<typeof SessionView>;

export const LoginResult = v.object({
  need_2fa: v.boolean(),
  // null when no second factor is asked for; with one it is the gateway's token, possibly empty.
  flow_token: optionalText,
  session: v.nullable(SessionView),
});
export type LoginResult = v.InferOutput<typeof LoginResult>;

export const Balance = v.object({
  quota: integer,
  used_quota: integer,
  quota_per_unit: v.number(),
  username: optionalText,
});
export type Balance = v.InferOutput<typeof Balance>;

// The gateway's own data (top-up settings and records, tokens) is passed on by the core unchanged:
// its schemas name the fields the page may read and keep the others as they came.

/** A value the page shows as it came: the gateway writes some as numbers, some as texts. */
const shown = v.nullish(v.union([v.string(), v.number()]));

export const PayMethod = v.object({ name: text, type: text });
export type PayMethod = v.InferOutput<typeof PayMethod>;

/** The gateway's top-up settings, passed on unchanged; the fields the Wallet reads. */
export const TopupInfo = v.looseObject({
  amount_options: v.nullish(v.array(v.number())),
  pay_methods: v.nullish(v.array(PayMethod)),
  enable_online_topup: v.nullish(v.boolean()),
  enable_stripe_topup: v.nullish(v.boolean()),
  enable_redemption: v.nullish(v.boolean()),
  min_topup: shown,
  topup_link: v.nullish(v.string()),
});
export type TopupInfo = v.InferOutput<typeof TopupInfo>;

export const TopupRecord = v.looseObject({
  id: shown,
  trade_no: shown,
  amount: shown,
  money: shown,
  payment_method: v.nullish(v.string()),
  payment_provider: v.nullish(v.string()),
  status: v.nullish(v.string()),
});
export type TopupRecord = v.InferOutput<typeof TopupRecord>;

/** The gateway's first page of top-up records, passed on unchanged (null when it sent none). */
export const TopupRecords = v.nullable(v.looseObject({ items: v.nullish(v.array(TopupRecord)) }));
export type TopupRecords = v.InferOutput<typeof TopupRecords>;

export const SetupResult = v.object({
  // "local", "account" or "created"; the page reads any other value as "created".
  source: text,
  token_name: text,
  model: text,
  base_url: text,
  config_changed: v.boolean(),
});
export type SetupResult = v.InferOutput<typeof SetupResult>;

export const Token = v.looseObject({
  id: integer,
  user_id: integer,
  name: text,
  status: integer,
  expired_time: integer,
  remain_quota: integer,
  unlimited_quota: v.boolean(),
  key: v.optional(text),
});
export type Token = v.InferOutput<typeof Token>;

/** One page of the account's tokens as the gateway sent it: paged, a plain array, or null. */
export const TokenPage = v.nullable(
  v.union([
    v.array(Token),
    v.looseObject({
      items: v.array(Token),
      total: integer,
      page: v.optional(integer),
      page_size: v.optional(integer),
    }),
  ]),
);
export type TokenPage = v.InferOutput<typeof TokenPage>;

export const AllocatedKey = v.object({ id: integer, name: text, key: text, base_url: text, model: text });
export type AllocatedKey = v.InferOutput<typeof AllocatedKey>;

export const ApplyKeyResult = v.object({
  env_key_name: text,
  env_base_name: text,
  base_url: text,
  model: text,
  config_path: text,
  path_dir: text,
  preserved_existing_config: v.boolean(),
  original_model: text,
  model_adjusted: v.boolean(),
});
export type ApplyKeyResult = v.InferOutput<typeof ApplyKeyResult>;

export const ResourceFile = v.object({ name: text, version: text, description: text, platform: optionalText });
export type ResourceFile = v.InferOutput<typeof ResourceFile>;

export const InstallResult = v.object({ file_name: text, version: text, installer_path: text, completed: v.boolean() });
export type InstallResult = v.InferOutput<typeof InstallResult>;

export const SkillInfo = v.object({ name: text, version: text, description: text });
export type SkillInfo = v.InferOutput<typeof SkillInfo>;

export const AppliedSkill = v.object({ id: text, name: text, version: text, dir: text, applied_at: integer });
export type AppliedSkill = v.InferOutput<typeof AppliedSkill>;

export const InstallProgress = v.object({
  // "download", "extract", "run" or "done"; another value is shown as it came.
  phase: text,
  downloaded: v.number(),
  total: v.number(),
  pct: v.number(),
});
export type InstallProgress = v.InferOutput<typeof InstallProgress>;

/** A release found by the update service; only an available one counts. */
export const Update = v.object({
  available: v.boolean(),
  version: text,
  currentVersion: v.optional(text),
  date: v.optional(text),
  body: v.optional(text),
});
export type Update = v.InferOutput<typeof Update>;

/** The update service's reports while it downloads. */
export const DownloadEvent = v.variant('event', [
  v.object({ event: v.literal('Started'), data: v.object({ contentLength: v.optional(v.number()) }) }),
  v.object({ event: v.literal('Progress'), data: v.object({ chunkLength: v.number() }) }),
  v.object({ event: v.literal('Finished') }),
]);
export type DownloadEvent = v.InferOutput<typeof DownloadEvent>;

/** What a listener receives for every event the core sends. */
export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;
